#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>

namespace vel::vision {

// 128 bits: the sums of a template as large as a 4K screen overflow 64.
__extension__ using WideInt = __int128;

// A TM_CCOEFF_NORMED score in exact integers: numerator / sqrt(windowSpread * template spread), where
// numerator = sum over channels of N * sum(F * T) - sum(F) * sum(T) and windowSpread = sum over channels of
// N * sum(F^2) - sum(F)^2 (N the template's pixel count). A window OpenCV counts as without spread scores
// exactly 0 (numerator 0). Floating-point scores of two places that tie exactly differ by rounding, so
// which comes first is decided on these.
struct ExactScore {
    WideInt numerator = 0;
    WideInt windowSpread = 1;
};

// a > b, decided without rounding.
bool exactlyGreater(const ExactScore& a, const ExactScore& b);

// OpenCV's rule for a window without spread (its variance at most min(0.5, 10 * FLT_EPSILON * sum of
// squares)), on the window's exact spread N * sum(F^2) - sum(F)^2 summed over channels, its sum of squares and N,
// each an integer held in a double. Inline: the scan asks it once for every place of the frame.
inline bool windowWithoutSpread(double spread, double windowSquares, double area) {
    const double limit = 10.0 * FLT_EPSILON * windowSquares;
    return spread <= area * (limit < 0.5 ? limit : 0.5);
}

// The template side of exact scoring: its bytes and sums, kept for re-scoring a few places.
class ExactTemplate {
public:
    // `templ` is CV_8UC1 or CV_8UC3.
    explicit ExactTemplate(const cv::Mat& templ);

    // The score of the window whose top-left corner is `at` in `frame` (the template's type).
    ExactScore at(const cv::Mat& frame, cv::Point at) const;
    // The score as a number, correctly rounded but for the last bits of a long double.
    double value(const ExactScore& score) const;
    // A score of exactly 1: nothing can beat it.
    bool perfect(const ExactScore& score) const;
    // How many places a search scores exactly before it trusts float scores for the rest: a few
    // milliseconds of work, whatever the template's size.
    std::size_t rescoreBudget() const;

private:
    cv::Mat templ_;
    int channels_ = 0;
    std::int64_t sums_[3] = {};
    WideInt spread_ = 0;  // sum over channels of N * sum(T^2) - sum(T)^2; 0 for a template of one colour
};

}  // namespace vel::vision
