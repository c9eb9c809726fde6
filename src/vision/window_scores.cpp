#include "vision/window_scores.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vision/vector_width.h"

namespace vel::vision {
namespace {

// OpenCV's rule for a window without spread: its variance at most min(0.5, 10 * FLT_EPSILON * sum of squares), on the
// exact spread N * sum(F^2) - sum(F)^2.
inline double spreadLimit(double squares, double area) {
    const double limit = 10.0 * FLT_EPSILON * squares;
    return area * (limit < 0.5 ? limit : 0.5);
}

float scoreOne(const WindowRow& row, int x, float* scores, float* bounds) {
    double score = 0.0;
    float bound = 0.0f;
    if (!(row.spreads[x] <= spreadLimit(row.squares[x], row.area))) {
        const double inverseRoot = 1.0 / std::sqrt(row.spreads[x]);
        const double q = static_cast<double>(row.numerators[x]) * inverseRoot * row.inverseSpreadScale;
        bound = static_cast<float>(row.boundScale * inverseRoot) + kStoredRounding;
        if (std::fabs(q) < 1.0) {
            score = q;
        } else if (std::fabs(q) < 1.125) {
            score = q > 0 ? 1.0 : -1.0;
        } else {
            bound = kAnyScore;
        }
    }
    scores[x] = static_cast<float>(score);
    bounds[x] = bound;
    return scores[x] + bounds[x];
}

// The same steps as scoreOne, in the same order, on four windows: every lane rounds as the scalar code.
__attribute__((target("avx2"))) float scoreWide(const WindowRow& row, float* scores, float* bounds) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d clampEdge = _mm256_set1_pd(1.125);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d area = _mm256_set1_pd(row.area);
    const __m256d limitFactor = _mm256_set1_pd(10.0 * FLT_EPSILON);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d inverseSpreadScale = _mm256_set1_pd(row.inverseSpreadScale);
    const __m256d boundScale = _mm256_set1_pd(row.boundScale);
    const __m128 storedRounding = _mm_set1_ps(kStoredRounding);
    const __m128 anyScore = _mm_set1_ps(kAnyScore);
    __m128 highest = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    int x = 0;
    for (; x + 4 <= row.count; x += 4) {
        const __m256d spread = _mm256_loadu_pd(row.spreads + x);
        const __m256d squares = _mm256_loadu_pd(row.squares + x);
        const __m256d limit = _mm256_mul_pd(area, _mm256_min_pd(_mm256_mul_pd(limitFactor, squares), half));
        const __m256d spreadOut = _mm256_cmp_pd(spread, limit, _CMP_GT_OQ);
        const __m256d inverseRoot = _mm256_div_pd(one, _mm256_sqrt_pd(spread));
        const __m256d numerator = _mm256_cvtps_pd(_mm_loadu_ps(row.numerators + x));
        const __m256d q = _mm256_mul_pd(_mm256_mul_pd(numerator, inverseRoot), inverseSpreadScale);
        const __m256d magnitude = _mm256_andnot_pd(signBit, q);
        const __m256d belowOne = _mm256_cmp_pd(magnitude, one, _CMP_LT_OQ);
        const __m256d clamped = _mm256_andnot_pd(belowOne, _mm256_cmp_pd(magnitude, clampEdge, _CMP_LT_OQ));
        const __m256d signedOne = _mm256_or_pd(one, _mm256_and_pd(signBit, q));
        __m256d score = _mm256_or_pd(_mm256_and_pd(belowOne, q), _mm256_and_pd(clamped, signedOne));
        score = _mm256_and_pd(score, spreadOut);
        __m128 bound = _mm_add_ps(_mm256_cvtpd_ps(_mm256_mul_pd(boundScale, inverseRoot)), storedRounding);
        const __m128 withinClamp = _mm256_cvtpd_ps(_mm256_or_pd(belowOne, clamped));
        // Lanes of all ones or all zeros survive the narrowing as NaN or 0: only the sign of a mask matters to a blend.
        bound = _mm_blendv_ps(anyScore, bound, withinClamp);
        bound = _mm_and_ps(bound, _mm256_cvtpd_ps(spreadOut));
        const __m128 stored = _mm256_cvtpd_ps(score);
        _mm_storeu_ps(scores + x, stored);
        _mm_storeu_ps(bounds + x, bound);
        highest = _mm_max_ps(highest, _mm_add_ps(stored, bound));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, highest);
    float most = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; x < row.count; ++x) {
        most = std::max(most, scoreOne(row, x, scores, bounds));
    }
    return most;
}

}  // namespace

float scoreWindows(const WindowRow& row, float* scores, float* bounds) {
    if (wideVectorsAvailable()) {
        return scoreWide(row, scores, bounds);
    }
    float most = -std::numeric_limits<float>::infinity();
    for (int x = 0; x < row.count; ++x) {
        most = std::max(most, scoreOne(row, x, scores, bounds));
    }
    return most;
}

}  // namespace vel::vision
