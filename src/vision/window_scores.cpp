#include "vision/window_scores.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vision/exact_correlation.h"
#include "vision/vector_width.h"

namespace vel::vision {
namespace {

// In floats past the decision on the spread, which stays exact: eight windows a vector. The wide path runs
// the very same operations in the same order, each correctly rounded, so both give the same numbers.
float scoreOne(const WindowRow& row, int x, float* scores, float* bounds) {
    float score = 0.0f;
    float bound = 0.0f;
    if (!windowWithoutSpread(row.spreads[x], row.squares[x], row.area)) {
        const float root = std::sqrt(static_cast<float>(row.spreads[x]));
        const float q = row.numerators[x] / root * static_cast<float>(row.inverseSpreadScale);
        bound = static_cast<float>(row.boundScale) / root + kScoreRounding;
        if (std::fabs(q) < 1.0f) {
            score = q;
        } else if (std::fabs(q) < 1.125f) {
            score = q > 0 ? 1.0f : -1.0f;
        } else {
            bound = kAnyScore;
        }
    }
    scores[x] = score;
    bounds[x] = bound;
    return score + bound;
}

// Whether a window may reach the floor, without a root or a division. With f = floor - kScoreRounding above 0, a
// window's score plus bound, (n s + b) / sqrt(Q) + kScoreRounding for a score inside (-1.125, 1.125), reaches the floor
// only if u = n s + b is positive and u^2 >= f^2 Q; a numerator beyond the clamp (its bound covers every score) only if
// (n s)^2 >= 1.2656 Q. The test is looser than that by a thousandth and a percent, far beyond the few float steps of
// either side, so it never drops a window the scores would keep. The wide path runs the same operations.
struct FloorTest {
    bool active;  // false when every window may reach the floor
    float scale;
    float boundScale;
    float floorSquared;  // f^2, less the margin
    float clampSquared;  // just below 1.125^2

    explicit FloorTest(const WindowRow& row)
        : active(row.floor - static_cast<double>(kScoreRounding) > 0.0),
          scale(static_cast<float>(row.inverseSpreadScale)),
          boundScale(static_cast<float>(row.boundScale)),
          floorSquared(static_cast<float>((row.floor - kScoreRounding) * (row.floor - kScoreRounding) * 0.999)),
          clampSquared(1.25f) {}

    bool mayReach(float numerator, double spread) const {
        const float q = static_cast<float>(spread);
        const float ns = numerator * scale;
        const float u = ns + boundScale;
        return (u > 0.0f && u * u >= floorSquared * q) || ns * ns >= clampSquared * q;
    }
};

bool rowMayReachPlain(const FloorTest& test, const WindowRow& row, int from) {
    for (int x = from; x < row.count; ++x) {
        if (test.mayReach(row.numerators[x], row.spreads[x])) {
            return true;
        }
    }
    return false;
}

__attribute__((target("avx2"))) bool rowMayReachWide(const FloorTest& test, const WindowRow& row) {
    const __m256 scale = _mm256_set1_ps(test.scale);
    const __m256 boundScale = _mm256_set1_ps(test.boundScale);
    const __m256 floorSquared = _mm256_set1_ps(test.floorSquared);
    const __m256 clampSquared = _mm256_set1_ps(test.clampSquared);
    const __m256 zero = _mm256_setzero_ps();
    int x = 0;
    for (; x + 8 <= row.count; x += 8) {
        const __m256 q = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(row.spreads + x + 4)),
                                         _mm256_cvtpd_ps(_mm256_loadu_pd(row.spreads + x)));
        const __m256 ns = _mm256_mul_ps(_mm256_loadu_ps(row.numerators + x), scale);
        const __m256 u = _mm256_add_ps(ns, boundScale);
        const __m256 near = _mm256_and_ps(_mm256_cmp_ps(u, zero, _CMP_GT_OQ),
                                          _mm256_cmp_ps(_mm256_mul_ps(u, u), _mm256_mul_ps(floorSquared, q), _CMP_GE_OQ));
        const __m256 beyond = _mm256_cmp_ps(_mm256_mul_ps(ns, ns), _mm256_mul_ps(clampSquared, q), _CMP_GE_OQ);
        if (_mm256_movemask_ps(_mm256_or_ps(near, beyond)) != 0) {
            return true;
        }
    }
    return rowMayReachPlain(test, row, x);
}

// windowWithoutSpread for eight windows, as all-ones lanes where the window has spread.
__attribute__((target("avx2"))) inline __m256 withSpread(const WindowRow& row, int x) {
    const __m256d area = _mm256_set1_pd(row.area);
    const __m256d limitFactor = _mm256_set1_pd(10.0 * FLT_EPSILON);
    const __m256d half = _mm256_set1_pd(0.5);
    __m128 parts[2];
    for (int i = 0; i < 2; ++i) {
        const __m256d spread = _mm256_loadu_pd(row.spreads + x + 4 * i);
        const __m256d squares = _mm256_loadu_pd(row.squares + x + 4 * i);
        const __m256d limit = _mm256_mul_pd(area, _mm256_min_pd(_mm256_mul_pd(limitFactor, squares), half));
        // All-ones doubles narrow to all-ones floats (a NaN keeps its sign and its payload's top bits).
        parts[i] = _mm256_cvtpd_ps(_mm256_cmp_pd(spread, limit, _CMP_GT_OQ));
    }
    return _mm256_set_m128(parts[1], parts[0]);
}

__attribute__((target("avx2"))) inline __m256 spreadsAsFloats(const WindowRow& row, int x) {
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(row.spreads + x + 4)),
                           _mm256_cvtpd_ps(_mm256_loadu_pd(row.spreads + x)));
}

__attribute__((target("avx2"))) float scoreWide(const WindowRow& row, float* scores, float* bounds) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 clampEdge = _mm256_set1_ps(1.125f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 inverseSpreadScale = _mm256_set1_ps(static_cast<float>(row.inverseSpreadScale));
    const __m256 boundScale = _mm256_set1_ps(static_cast<float>(row.boundScale));
    const __m256 scoreRounding = _mm256_set1_ps(kScoreRounding);
    const __m256 anyScore = _mm256_set1_ps(kAnyScore);
    __m256 highest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    int x = 0;
    for (; x + 8 <= row.count; x += 8) {
        const __m256 spreadOut = withSpread(row, x);
        const __m256 root = _mm256_sqrt_ps(spreadsAsFloats(row, x));
        const __m256 q = _mm256_mul_ps(_mm256_div_ps(_mm256_loadu_ps(row.numerators + x), root), inverseSpreadScale);
        const __m256 magnitude = _mm256_andnot_ps(signBit, q);
        const __m256 belowOne = _mm256_cmp_ps(magnitude, one, _CMP_LT_OQ);
        const __m256 clamped = _mm256_andnot_ps(belowOne, _mm256_cmp_ps(magnitude, clampEdge, _CMP_LT_OQ));
        const __m256 signedOne = _mm256_or_ps(one, _mm256_and_ps(signBit, q));
        __m256 score = _mm256_or_ps(_mm256_and_ps(belowOne, q), _mm256_and_ps(clamped, signedOne));
        score = _mm256_and_ps(score, spreadOut);
        __m256 bound = _mm256_add_ps(_mm256_div_ps(boundScale, root), scoreRounding);
        bound = _mm256_blendv_ps(anyScore, bound, _mm256_or_ps(belowOne, clamped));
        bound = _mm256_and_ps(bound, spreadOut);
        _mm256_storeu_ps(scores + x, score);
        _mm256_storeu_ps(bounds + x, bound);
        highest = _mm256_max_ps(highest, _mm256_add_ps(score, bound));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, highest);
    float most = *std::max_element(lanes, lanes + 8);
    for (; x < row.count; ++x) {
        most = std::max(most, scoreOne(row, x, scores, bounds));
    }
    return most;
}

}  // namespace

float scoreWindows(const WindowRow& row, float* scores, float* bounds) {
    const FloorTest test(row);
    if (test.active && !(wideVectorsAvailable() ? rowMayReachWide(test, row) : rowMayReachPlain(test, row, 0))) {
        return -std::numeric_limits<float>::infinity();
    }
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
