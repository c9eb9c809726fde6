#include "vision/window_spreads.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

#include "vision/pixel_lanes.h"
#include "vision/vector_width.h"

// Vectors pass between this file's own inlined functions only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vel::vision {
namespace {

constexpr int kMaxChannels = 3;

// Where the sums live: channel c's column sums at sums + c * stride, its squares at squares + c * squareStride
// (a squareStride of 0 adds every channel's squares into one row).
struct Columns {
    std::int32_t* sums;
    std::size_t stride;
    std::int32_t* squares;
    std::size_t squareStride;
};

// Adds row `in` to the column sums and takes row `out` (none when null) away, columns [from, to).
void updatePlain(const std::uint8_t* in, const std::uint8_t* out, int channels, int from, int to, const Columns& at) {
    for (int c = 0; c < channels; ++c) {
        std::int32_t* sum = at.sums + static_cast<std::size_t>(c) * at.stride;
        std::int32_t* square = at.squares + static_cast<std::size_t>(c) * at.squareStride;
        for (int x = from; x < to; ++x) {
            const std::int32_t a = in[channels * x + c];
            const std::int32_t b = out != nullptr ? out[channels * x + c] : 0;
            sum[x] += a - b;
            square[x] += a * a - b * b;
        }
    }
}

// a * a - b * b in each 32-bit lane of bytes widened to 32 bits: (a + b) * (a - b) in the low 16 bits, where the
// high 16 bits of a + b are zero.
__attribute__((target("avx2"))) inline __m256i squareChange(__m256i a, __m256i b) {
    return _mm256_madd_epi16(_mm256_add_epi32(a, b), _mm256_sub_epi32(a, b));
}

// The change of eight columns' sums when row `in` comes in and `out` (none when null) leaves: per channel, then
// the squares of all channels together.
template <int kChannels, bool kLeaving>
__attribute__((target("avx2"))) inline void changeOfEight(const std::uint8_t* in, const std::uint8_t* out,
                                                          __m256i* sums, __m256i* squares) {
    __m256i a[kChannels];
    __m256i b[kChannels];
    channelsOfEight<kChannels>(in, a);
    if constexpr (kLeaving) {
        channelsOfEight<kChannels>(out, b);
    } else {
        std::fill_n(b, kChannels, _mm256_setzero_si256());
    }
#pragma GCC unroll 4
    for (int c = 0; c < kChannels; ++c) {
        sums[c] = _mm256_sub_epi32(a[c], b[c]);
        squares[c] = squareChange(a[c], b[c]);
    }
}

__attribute__((target("avx2"))) inline __m256i addTo(std::int32_t* at, __m256i change) {
    auto* p = reinterpret_cast<__m256i*>(at);
    const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(p), change);
    _mm256_storeu_si256(p, sum);
    return sum;
}

template <int kChannels, bool kLeaving>
__attribute__((target("avx2"))) void updateWide(const std::uint8_t* in, const std::uint8_t* out, int columns,
                                                const Columns& at) {
    int x = 0;
    for (; eightReadable<kChannels>(x, columns); x += 8) {
        __m256i sums[kChannels];
        __m256i squares[kChannels];
        changeOfEight<kChannels, kLeaving>(in + kChannels * x, kLeaving ? out + kChannels * x : nullptr, sums,
                                           squares);
        __m256i shared = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int c = 0; c < kChannels; ++c) {
            addTo(at.sums + c * at.stride + x, sums[c]);
            if (at.squareStride == 0) {
                shared = _mm256_add_epi32(shared, squares[c]);
            } else {
                addTo(at.squares + c * at.squareStride + x, squares[c]);
            }
        }
        if (at.squareStride == 0) {
            addTo(at.squares + x, shared);
        }
    }
    updatePlain(in, out, kChannels, x, columns, at);
}

// Adds row `in` and takes row `out` (none when null) away, the widest way the processor allows.
void update(const std::uint8_t* in, const std::uint8_t* out, int channels, int columns, const Columns& at) {
    if (wideVectorsAvailable() && channels == 1) {
        out != nullptr ? updateWide<1, true>(in, out, columns, at) : updateWide<1, false>(in, out, columns, at);
    } else if (wideVectorsAvailable() && channels == 3) {
        out != nullptr ? updateWide<3, true>(in, out, columns, at) : updateWide<3, false>(in, out, columns, at);
    } else {
        updatePlain(in, out, channels, 0, columns, at);
    }
}

// Inclusive running totals of two quantities' eight lanes each, a and b, on top of `carry` (a's total before them in
// the low half, b's in the high half), which moves on past the eight. Paired by halves, [a 0-3 | b 0-3] and
// [a 4-7 | b 4-7], the totals need no shuffle across halves but the pairing itself: a quarter fewer steps than one
// quantity at a time. The carry's own chain is one addition per eight lanes.
__attribute__((target("avx2"))) inline void runningTotals(__m256i a, __m256i b, __m256i& carry, __m256i* totals) {
    __m256i low = _mm256_permute2x128_si256(a, b, 0x20);
    __m256i high = _mm256_permute2x128_si256(a, b, 0x31);
    low = _mm256_add_epi32(low, _mm256_slli_si256(low, 4));
    high = _mm256_add_epi32(high, _mm256_slli_si256(high, 4));
    low = _mm256_add_epi32(low, _mm256_slli_si256(low, 8));
    high = _mm256_add_epi32(high, _mm256_slli_si256(high, 8));
    high = _mm256_add_epi32(high, _mm256_shuffle_epi32(low, 0xFF));
    totals[0] = _mm256_add_epi32(low, carry);
    totals[1] = _mm256_add_epi32(high, carry);
    carry = _mm256_add_epi32(carry, _mm256_shuffle_epi32(high, 0xFF));
}

// Spreads and sums of squares of eight windows from their totals per channel and of squares (in one total or per
// channel) in 32-bit lanes, as runningTotals leaves them: per pair of quantities [a 0-3, b 0-3, a 4-7, b 4-7].
template <int kChannels, int kSquareRows>
__attribute__((target("avx2,fma"))) inline void spreadsOfEight(const std::int32_t* totals, __m256d area,
                                                               double* spreads, double* windowSquares) {
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        auto lanes = [totals, half](int t) __attribute__((target("avx2"))) {
            const std::int32_t* at = totals + 16 * (t / 2) + 8 * half + 4 * (t % 2);
            return _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(at)));
        };
        const __m256d first = lanes(0);
        __m256d sumSquared = _mm256_mul_pd(first, first);
#pragma GCC unroll 4
        for (int c = 1; c < kChannels; ++c) {
            const __m256d s = lanes(c);
            sumSquared = _mm256_fmadd_pd(s, s, sumSquared);
        }
        __m256d q = lanes(kChannels);
#pragma GCC unroll 4
        for (int r = 1; r < kSquareRows; ++r) {
            q = _mm256_add_pd(q, lanes(kChannels + r));
        }
        // Every product and sum is an integer below 2^53: exact, the same as in 64-bit integers.
        _mm256_storeu_pd(spreads + 4 * half, _mm256_fmsub_pd(area, q, sumSquared));
        _mm256_storeu_pd(windowSquares + 4 * half, q);
    }
}

// The pieces of one row's pass for rowWide, with the squares of all channels in one sum (kSquareRows 1) or apart.
template <int kChannels, int kSquareRows>
struct WideRow {
    static constexpr int kTotals = kChannels + kSquareRows;  // the channels' sums, then the squares
    std::int32_t* rows[kTotals];
    int templWidth;
    __m256d area;
};

// The sums of the eight columns from x, taking the row change first when kSlide.
template <int kChannels, int kSquareRows, bool kSlide>
__attribute__((target("avx2"), always_inline)) inline void columnsOfEight(const WideRow<kChannels, kSquareRows>& row,
                                                                           const std::uint8_t* in,
                                                                           const std::uint8_t* out, int x,
                                                                           __m256i* column) {
    constexpr int kTotals = WideRow<kChannels, kSquareRows>::kTotals;
    if constexpr (kSlide) {
        __m256i sums[kChannels];
        __m256i squares[kChannels];
        changeOfEight<kChannels, true>(in, out, sums, squares);
        __m256i shared = squares[0];
#pragma GCC unroll 4
        for (int c = 0; c < kChannels; ++c) {
            column[c] = addTo(row.rows[c] + x, sums[c]);
            if constexpr (kSquareRows > 1) {
                column[kChannels + c] = addTo(row.rows[kChannels + c] + x, squares[c]);
            } else {
                shared = c > 0 ? _mm256_add_epi32(shared, squares[c]) : shared;
            }
        }
        if constexpr (kSquareRows == 1) {
            column[kChannels] = addTo(row.rows[kChannels] + x, shared);
        }
    } else {
#pragma GCC unroll 4
        for (int t = 0; t < kTotals; ++t) {
            column[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rows[t] + x));
        }
    }
}

// Eight columns from x: their sums (see columnsOfEight) minus those templWidth columns to the left (zeros left of
// the tile) run up into the totals of the windows ending there.
template <int kChannels, int kSquareRows, bool kSlide>
__attribute__((target("avx2"), always_inline)) inline void stepEight(const WideRow<kChannels, kSquareRows>& row,
                                                                      const std::uint8_t* in,
                                                                      const std::uint8_t* out, int x,
                                                                      __m256i* carry, __m256i* totals) {
    constexpr int kTotals = WideRow<kChannels, kSquareRows>::kTotals;
    __m256i column[kTotals];
    columnsOfEight<kChannels, kSquareRows, kSlide>(row, in, out, x, column);
    // Loaded after the stores above: with a narrow template the left columns may be these very ones.
    __m256i differences[kTotals];
#pragma GCC unroll 4
    for (int t = 0; t < kTotals; ++t) {
        const auto* left = reinterpret_cast<const __m256i*>(row.rows[t] + x - row.templWidth);
        differences[t] = _mm256_sub_epi32(column[t], _mm256_loadu_si256(left));
    }
#pragma GCC unroll 3
    for (int p = 0; p < kTotals / 2; ++p) {
        runningTotals(differences[2 * p], differences[2 * p + 1], carry[p], totals + 2 * p);
    }
}

// The windows among the eight ending at columns x to x + 7 that start within the row.
template <int kChannels, int kSquareRows>
__attribute__((target("avx2,fma"))) inline void someOfEight(const WideRow<kChannels, kSquareRows>& row, int x,
                                                            const __m256i* totals, double* spreads,
                                                            double* windowSquares) {
    constexpr int kTotals = WideRow<kChannels, kSquareRows>::kTotals;
    const int first = x + 1 - row.templWidth;  // the window ending at column x
    if (first + 8 <= 0) {
        return;
    }
    alignas(32) std::int32_t lanes[8 * kTotals];
    for (int t = 0; t < kTotals; ++t) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8 * t), totals[t]);
    }
    if (first >= 0) {
        spreadsOfEight<kChannels, kSquareRows>(lanes, row.area, spreads + first, windowSquares + first);
    } else {
        double partSpreads[8];
        double partSquares[8];
        spreadsOfEight<kChannels, kSquareRows>(lanes, row.area, partSpreads, partSquares);
        std::copy(partSpreads - first, partSpreads + 8, spreads);
        std::copy(partSquares - first, partSquares + 8, windowSquares);
    }
}

// One row's windows, the column sums taking the pending row change on the way (when kSlide) so they are loaded
// once. Only where every total fits 32 bits.
template <int kChannels, int kSquareRows, bool kSlide>
__attribute__((target("avx2,fma"))) void rowWide(const std::uint8_t* in, const std::uint8_t* out, int columns,
                                                 int templWidth, std::int64_t area, const Columns& at,
                                                 double* spreads, double* windowSquares) {
    constexpr int kTotals = WideRow<kChannels, kSquareRows>::kTotals;
    WideRow<kChannels, kSquareRows> row{{}, templWidth, _mm256_set1_pd(static_cast<double>(area))};
    for (int c = 0; c < kChannels; ++c) {
        row.rows[c] = at.sums + c * at.stride;
    }
    for (int r = 0; r < kSquareRows; ++r) {
        row.rows[kChannels + r] = at.squares + r * at.squareStride;
    }
    __m256i carry[kTotals / 2];  // per pair of quantities, as runningTotals takes it
    __m256i totals[kTotals];
    auto pixels = [](const std::uint8_t* p, int x) { return kSlide ? p + kChannels * x : nullptr; };

    // Groups of eight whose three-byte reads stay within the row; the last group may not.
    const int groups = columns / 8;
    const int readable = groups > 0 && !eightReadable<kChannels>(8 * groups - 8, columns) ? groups - 1 : groups;
    // The first group with a window starting within the row, and the first whose windows all do.
    const int firstOut = std::min(readable, std::max(0, (templWidth - 1) / 8));
    const int allOut = std::min(readable, std::max(0, (templWidth + 6) / 8));
    int x = 0;
    // Before them only the columns' sums count, for the windows after: added up, to one total per quantity.
    __m256i before[kTotals];
    std::fill_n(before, kTotals, _mm256_setzero_si256());
    for (; x < 8 * firstOut; x += 8) {
        __m256i column[kTotals];
        columnsOfEight<kChannels, kSquareRows, kSlide>(row, pixels(in, x), pixels(out, x), x, column);
#pragma GCC unroll 4
        for (int t = 0; t < kTotals; ++t) {
            before[t] = _mm256_add_epi32(before[t], column[t]);
        }
    }
    for (int p = 0; p < kTotals / 2; ++p) {
        __m256i halves = _mm256_add_epi32(_mm256_permute2x128_si256(before[2 * p], before[2 * p + 1], 0x20),
                                          _mm256_permute2x128_si256(before[2 * p], before[2 * p + 1], 0x31));
        halves = _mm256_add_epi32(halves, _mm256_shuffle_epi32(halves, 0x4E));
        carry[p] = _mm256_add_epi32(halves, _mm256_shuffle_epi32(halves, 0xB1));
    }
    for (; x < 8 * allOut; x += 8) {
        stepEight<kChannels, kSquareRows, kSlide>(row, pixels(in, x), pixels(out, x), x, carry, totals);
        someOfEight<kChannels, kSquareRows>(row, x, totals, spreads, windowSquares);
    }
    // The bulk in two passes over a stretch of groups, totals first, then their spreads: each pass's chain of
    // dependent steps is short enough for the processor to overlap several groups (measured an eighth faster than
    // one pass doing both).
    constexpr int kStretch = 32;
    alignas(32) std::int32_t stash[kStretch * 8 * kTotals];
    while (x < 8 * readable) {
        const int from = x;
        const int to = std::min(8 * readable, x + 8 * kStretch);
        for (std::int32_t* lanes = stash; x < to; x += 8, lanes += 8 * kTotals) {
            stepEight<kChannels, kSquareRows, kSlide>(row, pixels(in, x), pixels(out, x), x, carry, totals);
#pragma GCC unroll 4
            for (int t = 0; t < kTotals; ++t) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8 * t), totals[t]);
            }
        }
        const std::int32_t* lanes = stash;
        for (int first = from + 1 - templWidth; first < to + 1 - templWidth; first += 8, lanes += 8 * kTotals) {
            spreadsOfEight<kChannels, kSquareRows>(lanes, row.area, spreads + first, windowSquares + first);
        }
    }
    if (readable < groups) {
        // The three-byte read of the row's last eight pixels would run past the row: copies of them instead.
        std::uint8_t lastIn[32] = {};
        std::uint8_t lastOut[32] = {};
        if constexpr (kSlide) {
            std::memcpy(lastIn, in + kChannels * x, kChannels * 8);
            std::memcpy(lastOut, out + kChannels * x, kChannels * 8);
        }
        stepEight<kChannels, kSquareRows, kSlide>(row, lastIn, lastOut, x, carry, totals);
        someOfEight<kChannels, kSquareRows>(row, x, totals, spreads, windowSquares);
        x += 8;
    }

    std::int64_t total[kTotals];
    for (int t = 0; t < kTotals; ++t) {
        alignas(32) std::int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), carry[t / 2]);
        total[t] = lanes[4 * (t % 2)];
    }
    for (; x < columns; ++x) {
        if constexpr (kSlide) {
            updatePlain(in, out, kChannels, x, x + 1, at);
        }
        for (int t = 0; t < kTotals; ++t) {
            total[t] += row.rows[t][x] - row.rows[t][x - templWidth];
        }
        const int w = x + 1 - templWidth;
        if (w >= 0) {
            std::int64_t sumSquared = 0;
            for (int c = 0; c < kChannels; ++c) {
                sumSquared += total[c] * total[c];
            }
            std::int64_t squares = 0;
            for (int r = 0; r < kSquareRows; ++r) {
                squares += total[kChannels + r];
            }
            spreads[w] = static_cast<double>(area * squares - sumSquared);
            windowSquares[w] = static_cast<double>(squares);
        }
    }
}

// Window by window along the row, in 64-bit integers: for any template size. The squares are in `squareRows`
// rows (one when shared by the channels).
void spreadsPlain(const Columns& at, int channels, int squareRows, int windows, int templWidth, std::int64_t area,
                  double* spreads, double* windowSquares) {
    std::int64_t sum[kMaxChannels] = {};
    std::int64_t square = 0;
    for (int x = 0; x < templWidth; ++x) {
        for (int c = 0; c < channels; ++c) {
            sum[c] += at.sums[c * at.stride + x];
        }
        for (int r = 0; r < squareRows; ++r) {
            square += at.squares[r * at.squareStride + x];
        }
    }
    for (int x = 0;; ++x) {
        std::int64_t sumSquared = 0;
        for (int c = 0; c < channels; ++c) {
            sumSquared += sum[c] * sum[c];
        }
        spreads[x] = static_cast<double>(area * square - sumSquared);
        windowSquares[x] = static_cast<double>(square);
        if (x + 1 == windows) {
            break;
        }
        for (int c = 0; c < channels; ++c) {
            sum[c] += at.sums[c * at.stride + x + templWidth] - at.sums[c * at.stride + x];
        }
        for (int r = 0; r < squareRows; ++r) {
            square += at.squares[r * at.squareStride + x + templWidth] - at.squares[r * at.squareStride + x];
        }
    }
}

}  // namespace

ColumnSums::ColumnSums(int channels, int maxColumns)
    : channels_(channels),
      stride_(2 * static_cast<std::size_t>(maxColumns)),  // room for zero columns as many as the tile's
      sums_(static_cast<std::size_t>(channels) * stride_),
      squares_(static_cast<std::size_t>(channels) * stride_) {}

void ColumnSums::start(const std::uint8_t* first, std::size_t rowStep, int templWidth, int templHeight, int columns) {
    if (templWidth != templWidth_) {
        // Columns of an earlier layout may lie where the zeros left of the tile go now.
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(squares_.begin(), squares_.end(), 0);
    }
    templWidth_ = templWidth;
    templHeight_ = templHeight;
    area_ = std::int64_t{templWidth} * templHeight;
    narrow_ = static_cast<double>(channels_) * 65025.0 * static_cast<double>(area_) < 2147483648.0;
    perChannelNarrow_ = 65025.0 * static_cast<double>(area_) < 2147483648.0;
    lead_ = static_cast<std::size_t>(templWidth);
    columns_ = columns;
    leaving_ = nullptr;
    entering_ = nullptr;
    for (int c = 0; c < channels_; ++c) {
        std::fill_n(sums_.begin() + static_cast<std::ptrdiff_t>(c * stride_ + lead_), columns, 0);
        std::fill_n(squares_.begin() + static_cast<std::ptrdiff_t>(c * stride_ + lead_), columns, 0);
    }
    const Columns at{sums_.data() + lead_, stride_, squares_.data() + lead_, narrow_ ? 0 : stride_};
    for (int r = 0; r < templHeight_; ++r) {
        update(first + static_cast<std::size_t>(r) * rowStep, nullptr, channels_, columns_, at);
    }
}

void ColumnSums::slide(const std::uint8_t* leaving, const std::uint8_t* entering) {
    applySlide();
    leaving_ = leaving;
    entering_ = entering;
}

void ColumnSums::applySlide() {
    if (entering_ != nullptr) {
        const Columns at{sums_.data() + lead_, stride_, squares_.data() + lead_, narrow_ ? 0 : stride_};
        update(entering_, leaving_, channels_, columns_, at);
        leaving_ = nullptr;
        entering_ = nullptr;
    }
}

void ColumnSums::rowSpreads(double* spreads, double* windowSquares) {
    const Columns at{sums_.data() + lead_, stride_, squares_.data() + lead_, narrow_ ? 0 : stride_};
    const bool pending = entering_ != nullptr;
    if (wideVectorsAvailable() && perChannelNarrow_) {
        auto row = [&](auto wide) { wide(entering_, leaving_, columns_, templWidth_, area_, at, spreads, windowSquares); };
        if (channels_ == 1) {
            pending ? row(rowWide<1, 1, true>) : row(rowWide<1, 1, false>);
        } else if (narrow_) {
            pending ? row(rowWide<3, 1, true>) : row(rowWide<3, 1, false>);
        } else {
            pending ? row(rowWide<3, 3, true>) : row(rowWide<3, 3, false>);
        }
    } else {
        applySlide();
        spreadsPlain(at, channels_, narrow_ ? 1 : channels_, columns_ - templWidth_ + 1, templWidth_, area_, spreads,
                     windowSquares);
    }
    leaving_ = nullptr;
    entering_ = nullptr;
}

}  // namespace vel::vision
