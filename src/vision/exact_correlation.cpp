/*
 * Scores a template against single windows of a frame in whole numbers, so that two places can be
 * ranked without rounding. The constructor sums the template up once; at() sums one window and
 * joins both sides into a numerator and a window spread. exactlyGreater() then orders two such
 * scores, value() turns one into a double, and perfect() tests for a score of exactly 1. The
 * template's own spread is left out of the score, so scores are comparable only when they come
 * from the same template.
 */
#include "vision/exact_correlation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/core.hpp>

namespace vel::vision {
namespace {

__extension__ using WideUnsigned = unsigned __int128;

// A 256-bit product, as (high, low) halves.
struct Product {
    WideUnsigned high = 0;
    WideUnsigned low = 0;
};

// Long multiplication on 64-bit halves: four partial products, of which p01 and p10 weigh 2^64 and
// p11 weighs 2^128.
Product multiply(WideUnsigned a, WideUnsigned b) {
    const auto a0 = static_cast<uint64_t>(a);
    const auto a1 = static_cast<uint64_t>(a >> 64);
    const auto b0 = static_cast<uint64_t>(b);
    const auto b1 = static_cast<uint64_t>(b >> 64);
    const WideUnsigned p00 = WideUnsigned{a0} * b0;
    const WideUnsigned p01 = WideUnsigned{a0} * b1;
    const WideUnsigned p10 = WideUnsigned{a1} * b0;
    const WideUnsigned p11 = WideUnsigned{a1} * b1;
    // Gathers everything of weight 2^64. Three terms below 2^64 cannot overflow 128 bits, and what
    // exceeds 64 bits is carried into the high half by middle >> 64.
    const WideUnsigned middle = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
    Product out;
    out.low = (middle << 64) | static_cast<uint64_t>(p00);
    out.high = p11 + (p01 >> 64) + (p10 >> 64) + (middle >> 64);
    return out;
}

bool less(const Product& a, const Product& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }

int sign(WideInt v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

WideUnsigned magnitude(WideInt v) { return v < 0 ? static_cast<WideUnsigned>(-v) : static_cast<WideUnsigned>(v); }

// Per-channel sums of the window's bytes, their squares and their products with the template's. A row
// fits 32 bits (the correlator takes no template wider than 33025 = 2^31 / 255^2 pixels), so rows are
// summed narrow, which vectorises.
template <int kChannels>
void windowSums(const cv::Mat& frame, const cv::Mat& templ, cv::Point at, int64_t* sum, int64_t* squares,
                int64_t* products) {
    // Adds to the caller's arrays without clearing them, so they must start at zero.
    for (int y = 0; y < templ.rows; ++y) {
        const uint8_t* f = frame.ptr<uint8_t>(at.y + y) + static_cast<ptrdiff_t>(at.x) * kChannels;
        const uint8_t* t = templ.ptr<uint8_t>(y);
        int32_t rowSum[kChannels] = {};
        int32_t rowSquares[kChannels] = {};
        int32_t rowProducts[kChannels] = {};
        for (int x = 0; x < templ.cols; ++x) {
            for (int c = 0; c < kChannels; ++c) {
                const int32_t v = f[kChannels * x + c];
                rowSum[c] += v;
                rowSquares[c] += v * v;
                rowProducts[c] += v * t[kChannels * x + c];
            }
        }
        for (int c = 0; c < kChannels; ++c) {
            sum[c] += rowSum[c];
            squares[c] += rowSquares[c];
            products[c] += rowProducts[c];
        }
    }
}

}  // namespace

bool exactlyGreater(const ExactScore& a, const ExactScore& b) {
    const int sa = sign(a.numerator);
    const int sb = sign(b.numerator);
    // Squaring below loses the sign, so differing signs have to settle the order first.
    if (sa != sb) {
        return sa > sb;
    }
    if (sa == 0) {
        return false;
    }
    // |numerator| <= sqrt(windowSpread * template spread) < 2^64 (Cauchy-Schwarz), so the squares fit 128
    // bits and the cross products 256. Both positive: a > b when a.n^2 * b.q > b.n^2 * a.q; both negative
    // the other way round.
    const WideUnsigned na = magnitude(a.numerator);
    const WideUnsigned nb = magnitude(b.numerator);
    const Product left = multiply(na * na, static_cast<WideUnsigned>(b.windowSpread));
    const Product right = multiply(nb * nb, static_cast<WideUnsigned>(a.windowSpread));
    // With numerators 3 and 2 and window spreads 4 and 1, left is 9 * 1 and right is 4 * 4, so b
    // wins (1.5 against 2). With both negative the smaller square is the greater score, hence the
    // swapped arguments.
    return sa > 0 ? less(right, left) : less(left, right);
}

// Keeps its own copy of the pixels, so later changes to the caller's matrix cannot make them
// disagree with the sums taken here.
ExactTemplate::ExactTemplate(const cv::Mat& templ) : templ_(templ.clone()), channels_(templ.channels()) {
    CV_Assert(templ.type() == CV_8UC1 || templ.type() == CV_8UC3);
    const auto area = static_cast<WideInt>(templ.total());
    WideInt squares[3] = {};
    for (int y = 0; y < templ_.rows; ++y) {
        const uint8_t* p = templ_.ptr<uint8_t>(y);
        for (int i = 0; i < templ_.cols * channels_; ++i) {
            sums_[i % channels_] += p[i];
            squares[i % channels_] += int64_t{p[i]} * p[i];
        }
    }
    for (int c = 0; c < channels_; ++c) {
        // For a one-channel template of two pixels 1 and 3 this is 2 * 10 - 4 * 4 = 4; equal
        // pixels give 0.
        spread_ += area * squares[c] - WideInt{sums_[c]} * sums_[c];
    }
}

ExactScore ExactTemplate::at(const cv::Mat& frame, cv::Point at) const {
    // The window must lie wholly inside the frame, since windowSums() reads rows through raw
    // pointers without bounds checks.
    CV_Assert(frame.type() == templ_.type() && at.x >= 0 && at.y >= 0 && at.x + templ_.cols <= frame.cols &&
              at.y + templ_.rows <= frame.rows);
    int64_t sum[3] = {};
    int64_t squares[3] = {};
    int64_t products[3] = {};
    if (channels_ == 1) {
        windowSums<1>(frame, templ_, at, sum, squares, products);
    } else {
        windowSums<3>(frame, templ_, at, sum, squares, products);
    }
    const auto area = static_cast<WideInt>(templ_.total());
    ExactScore score;
    WideInt spread = 0;
    int64_t windowSquares = 0;
    for (int c = 0; c < channels_; ++c) {
        spread += area * squares[c] - WideInt{sum[c]} * sum[c];
        windowSquares += squares[c];
    }
    // The spread test reads 64 bits, as the scan does; a spread beyond them is no near-flat window.
    const bool flat = spread <= INT64_MAX &&
                      windowWithoutSpread(static_cast<double>(static_cast<int64_t>(spread)),
                                          static_cast<double>(windowSquares), static_cast<double>(area));
    // The default score, numerator 0 over spread 1, stands for a flat window or a template of one
    // colour. Past this point the spread is above 0, so value() has no zero to divide by.
    if (flat || spread_ == 0) {
        return score;
    }
    score.windowSpread = spread;
    for (int c = 0; c < channels_; ++c) {
        score.numerator += area * products[c] - WideInt{sum[c]} * sums_[c];
    }
    return score;
}

double ExactTemplate::value(const ExactScore& score) const {
    // Also covers a template of one colour, whose zero spread would make the quotient below 0 / 0.
    if (score.numerator == 0) {
        return 0.0;
    }
    const auto root = std::sqrt(static_cast<long double>(score.windowSpread) * static_cast<long double>(spread_));
    // Rounding in the root can push a perfect score slightly beyond 1, hence the clamp.
    return static_cast<double>(std::clamp(static_cast<long double>(score.numerator) / root, -1.0L, 1.0L));
}

std::size_t ExactTemplate::rescoreBudget() const {
    constexpr std::size_t kBytesPerSearch = std::size_t{4} << 20;
    // A 100 x 100 template of three channels has 30000 bytes and gets 4194304 / 30000 = 139
    // places; large templates still get 64.
    return std::max<std::size_t>(64, kBytesPerSearch / (templ_.total() * templ_.elemSize()));
}

bool ExactTemplate::perfect(const ExactScore& score) const {
    // A score of exactly -1 has the same square as 1, so the sign is ruled out first.
    if (score.numerator <= 0) {
        return false;
    }
    const WideUnsigned n = magnitude(score.numerator);
    const Product square = multiply(n, n);
    const Product limit = multiply(static_cast<WideUnsigned>(score.windowSpread), static_cast<WideUnsigned>(spread_));
    // Neither product is less than the other, so they are equal: numerator^2 = windowSpread *
    // spread_, the upper limit the numerator can reach.
    return !less(square, limit) && !less(limit, square);
}

}  // namespace vel::vision
