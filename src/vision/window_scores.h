#pragma once

#include <cfloat>

namespace vel::vision {

// One row of windows on their way to scores: each window's correlation numerator (from the transforms) and its exact
// spread and sum of squares over all channels (integers held in doubles, exact below 2^53).
struct WindowRow {
    const float* numerators;
    const double* spreads;
    const double* squares;
    int count;
    double area;                // the template's pixels
    double inverseSpreadScale;  // area / sqrt(template spread)
    double boundScale;          // the rounding bound of a window of spread 1
};

// A score clamped for a numerator far beyond rounding may lie anywhere: its bound covers every score.
constexpr float kAnyScore = 2.0f;
// The score's own float arithmetic: the spread rounded to a float, a root, a division and a product with
// the (rounded) scale, each within half a float step, at most 4.5 half steps of a score below 1.125.
constexpr float kScoreRounding = 3.0f * FLT_EPSILON;

// TM_CCOEFF_NORMED scores of the row with OpenCV's rules (a window without spread scores 0; a numerator beyond the
// product of the spreads by rounding is clamped to +-1 within 1/8, else 0), and how far rounding may have taken each
// from the exact score (0 for a window without spread: its 0 is exact). Four windows at a time where the processor has
// AVX2; the same numbers either way. Returns the largest score plus bound of the row (minus infinity for none), so a
// search after the best place can pass over the row.
float scoreWindows(const WindowRow& row, float* scores, float* bounds);

}  // namespace vel::vision
