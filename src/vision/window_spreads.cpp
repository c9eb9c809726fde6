#include "vision/window_spreads.h"

#include <algorithm>
#include <immintrin.h>

#include "vision/pixel_lanes.h"
#include "vision/vector_width.h"

// Vectors pass between this file's own inlined functions only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vel::vision {
namespace {

constexpr int kMaxChannels = 3;

// Adds row `in` to the column sums and takes row `out` (none when null) away, columns [from, columns).
void updatePlain(const std::uint8_t* in, const std::uint8_t* out, int channels, int from, int columns,
                 std::int32_t* sums, std::int32_t* squares, std::size_t stride) {
    for (int c = 0; c < channels; ++c) {
        std::int32_t* sum = sums + static_cast<std::size_t>(c) * stride;
        std::int32_t* square = squares + static_cast<std::size_t>(c) * stride;
        for (int x = from; x < columns; ++x) {
            const std::int32_t a = in[channels * x + c];
            const std::int32_t b = out != nullptr ? out[channels * x + c] : 0;
            sum[x] += a - b;
            square[x] += a * a - b * b;
        }
    }
}

template <int kChannels, int kChannel>
__attribute__((target("avx2"))) inline void updateEight(const std::uint8_t* in, const std::uint8_t* out,
                                                        std::int32_t* sum, std::int32_t* square) {
    const __m256i a = channelOfEight<kChannels, kChannel>(in);
    const __m256i b = out != nullptr ? channelOfEight<kChannels, kChannel>(out) : _mm256_setzero_si256();
    auto* s = reinterpret_cast<__m256i*>(sum);
    auto* q = reinterpret_cast<__m256i*>(square);
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), _mm256_sub_epi32(a, b)));
    const __m256i change = _mm256_sub_epi32(_mm256_mullo_epi32(a, a), _mm256_mullo_epi32(b, b));
    _mm256_storeu_si256(q, _mm256_add_epi32(_mm256_loadu_si256(q), change));
}

template <int kChannels>
__attribute__((target("avx2"))) void updateWide(const std::uint8_t* in, const std::uint8_t* out, int columns,
                                                std::int32_t* sums, std::int32_t* squares, std::size_t stride) {
    int x = 0;
    for (; eightReadable<kChannels>(x, columns); x += 8) {
        const std::uint8_t* o = out != nullptr ? out + kChannels * x : nullptr;
        updateEight<kChannels, 0>(in + kChannels * x, o, sums + x, squares + x);
        if constexpr (kChannels == 3) {
            updateEight<3, 1>(in + 3 * x, o, sums + stride + x, squares + stride + x);
            updateEight<3, 2>(in + 3 * x, o, sums + 2 * stride + x, squares + 2 * stride + x);
        }
    }
    updatePlain(in, out, kChannels, x, columns, sums, squares, stride);
}

// Adds row `in` and takes row `out` (none when null) away, the widest way the processor allows.
void update(const std::uint8_t* in, const std::uint8_t* out, int channels, int columns, std::int32_t* sums,
            std::int32_t* squares, std::size_t stride) {
    if (wideVectorsAvailable() && channels == 1) {
        updateWide<1>(in, out, columns, sums, squares, stride);
    } else if (wideVectorsAvailable() && channels == 3) {
        updateWide<3>(in, out, columns, sums, squares, stride);
    } else {
        updatePlain(in, out, channels, 0, columns, sums, squares, stride);
    }
}

// Inclusive running totals of eight lanes, plus `carry` (every lane the total before them).
__attribute__((target("avx2"))) inline __m256i runningTotals(__m256i v, __m256i carry) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i lowTotal = _mm256_shuffle_epi32(v, 0xFF);
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
    return _mm256_add_epi32(v, carry);
}

// Four windows' totals from the running totals at their two ends.
__attribute__((target("avx2"))) inline __m256d windowTotals(const std::int32_t* totals, int at, int templWidth) {
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(totals + at + templWidth));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(totals + at));
    return _mm256_cvtepi32_pd(_mm_sub_epi32(right, left));
}

// Running totals along the row in 32 bits, wrapping: a window's total, the difference of two, is exact as
// long as it stays below 2^31, which the caller makes sure of. Then four windows at a time in doubles.
template <int kChannels>
__attribute__((target("avx2"))) void spreadsWide(const std::int32_t* sums, const std::int32_t* squares,
                                                 std::size_t stride, int columns, int windows, int templWidth,
                                                 std::int64_t area, double* spreads, double* windowSquares,
                                                 std::int32_t* prefix) {
    const auto length = static_cast<std::size_t>(columns) + 1;
    std::int32_t* squarePrefix = prefix + kChannels * length;
    __m256i carry[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        prefix[c * length] = 0;
        carry[c] = _mm256_setzero_si256();
    }
    squarePrefix[0] = 0;
    __m256i squareCarry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7);
    int x = 0;
    for (; x + 8 <= columns; x += 8) {
        __m256i q = _mm256_setzero_si256();
        for (int c = 0; c < kChannels; ++c) {
            const std::size_t at = static_cast<std::size_t>(c) * stride + static_cast<std::size_t>(x);
            const __m256i v = runningTotals(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + at)), carry[c]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + c * length + x + 1), v);
            carry[c] = _mm256_permutevar8x32_epi32(v, last);
            q = _mm256_add_epi32(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(squares + at)));
        }
        const __m256i totals = runningTotals(q, squareCarry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(squarePrefix + x + 1), totals);
        squareCarry = _mm256_permutevar8x32_epi32(totals, last);
    }
    // Unsigned in plain code, where signed overflow would be undefined.
    for (; x < columns; ++x) {
        std::uint32_t q = 0;
        for (int c = 0; c < kChannels; ++c) {
            const std::size_t at = static_cast<std::size_t>(c) * stride + static_cast<std::size_t>(x);
            prefix[c * length + x + 1] =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(prefix[c * length + x]) +
                                          static_cast<std::uint32_t>(sums[at]));
            q += static_cast<std::uint32_t>(squares[at]);
        }
        squarePrefix[x + 1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(squarePrefix[x]) + q);
    }

    const __m256d n = _mm256_set1_pd(static_cast<double>(area));
    int w = 0;
    for (; w + 4 <= windows; w += 4) {
        __m256d sumSquared = _mm256_setzero_pd();
        for (int c = 0; c < kChannels; ++c) {
            const __m256d s = windowTotals(prefix + c * length, w, templWidth);
            sumSquared = _mm256_add_pd(sumSquared, _mm256_mul_pd(s, s));
        }
        const __m256d q = windowTotals(squarePrefix, w, templWidth);
        _mm256_storeu_pd(spreads + w, _mm256_sub_pd(_mm256_mul_pd(n, q), sumSquared));
        _mm256_storeu_pd(windowSquares + w, q);
    }
    for (; w < windows; ++w) {
        double sumSquared = 0.0;
        for (int c = 0; c < kChannels; ++c) {
            const auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(prefix[c * length + w + templWidth]) -
                                                     static_cast<std::uint32_t>(prefix[c * length + w]));
            sumSquared += static_cast<double>(s) * s;
        }
        const auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(squarePrefix[w + templWidth]) -
                                                 static_cast<std::uint32_t>(squarePrefix[w]));
        spreads[w] = static_cast<double>(area) * q - sumSquared;
        windowSquares[w] = q;
    }
}

// Window by window along the row, in 64-bit integers: for any template size.
void spreadsPlain(const std::int32_t* sums, const std::int32_t* squares, std::size_t stride, int channels,
                  int windows, int templWidth, std::int64_t area, double* spreads, double* windowSquares) {
    std::int64_t sum[kMaxChannels] = {};
    std::int64_t square[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c) {
        for (int x = 0; x < templWidth; ++x) {
            sum[c] += sums[c * stride + x];
            square[c] += squares[c * stride + x];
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
            sum[c] += sums[c * stride + x + templWidth] - sums[c * stride + x];
            square[c] += squares[c * stride + x + templWidth] - squares[c * stride + x];
        }
    }
}

}  // namespace

ColumnSums::ColumnSums(int channels, int maxColumns)
    : channels_(channels),
      stride_(static_cast<std::size_t>(maxColumns)),
      sums_(static_cast<std::size_t>(channels) * stride_),
      squares_(static_cast<std::size_t>(channels) * stride_),
      prefix_(static_cast<std::size_t>(channels + 1) * (stride_ + 1)) {}

void ColumnSums::start(const std::uint8_t* first, std::size_t rowStep, int rows, int columns) {
    columns_ = columns;
    for (int c = 0; c < channels_; ++c) {
        std::fill_n(sums_.begin() + static_cast<std::ptrdiff_t>(c * stride_), columns, 0);
        std::fill_n(squares_.begin() + static_cast<std::ptrdiff_t>(c * stride_), columns, 0);
    }
    for (int r = 0; r < rows; ++r) {
        update(first + static_cast<std::size_t>(r) * rowStep, nullptr, channels_, columns_, sums_.data(),
               squares_.data(), stride_);
    }
}

void ColumnSums::slide(const std::uint8_t* leaving, const std::uint8_t* entering) {
    update(entering, leaving, channels_, columns_, sums_.data(), squares_.data(), stride_);
}

void ColumnSums::rowSpreads(int windows, int templWidth, std::int64_t area, double* spreads, double* windowSquares) {
    // The wide path's window totals in 32 bits: the sum of squares over all channels below 2^31.
    const bool narrow = static_cast<double>(channels_) * 65025.0 * static_cast<double>(area) < 2147483648.0;
    if (wideVectorsAvailable() && narrow && channels_ == 1) {
        spreadsWide<1>(sums_.data(), squares_.data(), stride_, columns_, windows, templWidth, area, spreads,
                       windowSquares, prefix_.data());
    } else if (wideVectorsAvailable() && narrow && channels_ == 3) {
        spreadsWide<3>(sums_.data(), squares_.data(), stride_, columns_, windows, templWidth, area, spreads,
                       windowSquares, prefix_.data());
    } else {
        spreadsPlain(sums_.data(), squares_.data(), stride_, channels_, windows, templWidth, area, spreads,
                     windowSquares);
    }
}

}  // namespace vel::vision
