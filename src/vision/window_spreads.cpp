#include "vision/window_spreads.h"

#include <immintrin.h>

#include "vision/vector_width.h"

namespace vel::vision {
namespace {

void slidePlain(const std::uint8_t* leaving, const std::uint8_t* entering, std::int32_t* sums, std::int32_t* squares,
                std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < count; ++i) {
        const std::int32_t a = entering[i];
        const std::int32_t b = leaving[i];
        sums[i] += a - b;
        squares[i] += a * a - b * b;
    }
}

__attribute__((target("avx2"))) void slideWide(const std::uint8_t* leaving, const std::uint8_t* entering,
                                               std::int32_t* sums, std::int32_t* squares, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(entering + i)));
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(leaving + i)));
        auto* sum = reinterpret_cast<__m256i*>(sums + i);
        auto* square = reinterpret_cast<__m256i*>(squares + i);
        _mm256_storeu_si256(sum, _mm256_add_epi32(_mm256_loadu_si256(sum), _mm256_sub_epi32(a, b)));
        const __m256i change = _mm256_sub_epi32(_mm256_mullo_epi32(a, a), _mm256_mullo_epi32(b, b));
        _mm256_storeu_si256(square, _mm256_add_epi32(_mm256_loadu_si256(square), change));
    }
    slidePlain(leaving, entering, sums, squares, i, count);
}

// Window by window along the row, in 64-bit integers: for any template size.
void spreadsPlain(const std::int32_t* sums, const std::int32_t* squares, int channels, int windows, int templWidth,
                  std::int64_t area, double* spreads, double* windowSquares) {
    constexpr int kMaxChannels = 3;
    std::int64_t sum[kMaxChannels] = {};
    std::int64_t square[kMaxChannels] = {};
    for (int x = 0; x < templWidth; ++x) {
        for (int c = 0; c < channels; ++c) {
            sum[c] += sums[channels * x + c];
            square[c] += squares[channels * x + c];
        }
    }
    for (int x = 0;; ++x) {
        std::int64_t spread = 0;
        std::int64_t total = 0;
        for (int c = 0; c < channels; ++c) {
            spread += area * square[c] - sum[c] * sum[c];
            total += square[c];
        }
        spreads[x] = static_cast<double>(spread);
        windowSquares[x] = static_cast<double>(total);
        if (x + 1 == windows) {
            break;
        }
        for (int c = 0; c < channels; ++c) {
            sum[c] += sums[channels * (x + templWidth) + c] - sums[channels * x + c];
            square[c] += squares[channels * (x + templWidth) + c] - squares[channels * x + c];
        }
    }
}

// Prefix sums along the row, then each window as the difference of two, four windows at a time. Every
// value is an integer below 2^53, so the doubles hold them exactly and the result equals the plain one.
template <int kChannels>
__attribute__((target("avx2"))) void spreadsWide(const std::int32_t* sums, const std::int32_t* squares, int windows,
                                                 int templWidth, std::int64_t area, double* spreads,
                                                 double* windowSquares, double* scratch) {
    const int columns = windows + templWidth - 1;
    const auto stride = static_cast<std::size_t>(columns) + 1;
    double* prefix[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        prefix[c] = scratch + static_cast<std::size_t>(c) * stride;
        prefix[c][0] = 0.0;
    }
    double* squarePrefix = scratch + kChannels * stride;
    squarePrefix[0] = 0.0;
    // The running totals fit 64 bits; each is stored as the double it equals.
    std::int64_t running[kChannels] = {};
    std::int64_t runningSquares = 0;
    for (int x = 0; x < columns; ++x) {
#pragma GCC unroll 3
        for (int c = 0; c < kChannels; ++c) {
            running[c] += sums[kChannels * x + c];
            runningSquares += squares[kChannels * x + c];
            prefix[c][x + 1] = static_cast<double>(running[c]);
        }
        squarePrefix[x + 1] = static_cast<double>(runningSquares);
    }
    const __m256d n = _mm256_set1_pd(static_cast<double>(area));
    int x = 0;
    for (; x + 4 <= windows; x += 4) {
        __m256d sumSquared = _mm256_setzero_pd();
#pragma GCC unroll 3
        for (int c = 0; c < kChannels; ++c) {
            const __m256d s =
                _mm256_sub_pd(_mm256_loadu_pd(prefix[c] + x + templWidth), _mm256_loadu_pd(prefix[c] + x));
            sumSquared = _mm256_add_pd(sumSquared, _mm256_mul_pd(s, s));
        }
        const __m256d q =
            _mm256_sub_pd(_mm256_loadu_pd(squarePrefix + x + templWidth), _mm256_loadu_pd(squarePrefix + x));
        _mm256_storeu_pd(spreads + x, _mm256_sub_pd(_mm256_mul_pd(n, q), sumSquared));
        _mm256_storeu_pd(windowSquares + x, q);
    }
    for (; x < windows; ++x) {
        double sumSquared = 0.0;
        for (int c = 0; c < kChannels; ++c) {
            const double s = prefix[c][x + templWidth] - prefix[c][x];
            sumSquared += s * s;
        }
        const double q = squarePrefix[x + templWidth] - squarePrefix[x];
        spreads[x] = static_cast<double>(area) * q - sumSquared;
        windowSquares[x] = q;
    }
}

}  // namespace

void slideColumnSums(const std::uint8_t* leaving, const std::uint8_t* entering, std::int32_t* sums,
                     std::int32_t* squares, std::size_t count) {
    if (wideVectorsAvailable()) {
        slideWide(leaving, entering, sums, squares, count);
    } else {
        slidePlain(leaving, entering, sums, squares, 0, count);
    }
}

std::size_t spreadScratchDoubles(int channels, int columns) {
    return static_cast<std::size_t>(channels + 1) * (static_cast<std::size_t>(columns) + 1);
}

void rowSpreads(const std::int32_t* sums, const std::int32_t* squares, int channels, int windows, int templWidth,
                std::int64_t area, double* spreads, double* windowSquares, double* scratch) {
    // Every term below 2^53: N * sum(F^2) summed over the channels at most 3 * 255^2 * N^2.
    constexpr double kExactLimit = 9007199254740992.0;  // 2^53
    const double largest = 3.0 * 65025.0 * static_cast<double>(area) * static_cast<double>(area);
    if (wideVectorsAvailable() && channels == 1 && largest < kExactLimit) {
        spreadsWide<1>(sums, squares, windows, templWidth, area, spreads, windowSquares, scratch);
    } else if (wideVectorsAvailable() && channels == 3 && largest < kExactLimit) {
        spreadsWide<3>(sums, squares, windows, templWidth, area, spreads, windowSquares, scratch);
    } else {
        spreadsPlain(sums, squares, channels, windows, templWidth, area, spreads, windowSquares);
    }
}

}  // namespace vel::vision
