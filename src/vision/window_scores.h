#pragma once

#include <cfloat>
#include <limits>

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
    // Only a score plus bound at or above this matters to the caller: a row whose windows all stay below it may
    // go without its scores (a cheap test without roots or divisions tells most such rows). Minus infinity: every
    // score is wanted.
    double floor = -std::numeric_limits<double>::infinity();
};

// A score clamped for a numerator far beyond rounding may lie anywhere: its bound covers every score.
constexpr float kAnyScore = 2.0f;
// The score's own float arithmetic: the spread rounded to a float, a root, a division and a product with
// the (rounded) scale, each within half a float step, at most 4.5 half steps of a score below 1.125.
constexpr float kScoreRounding = 3.0f * FLT_EPSILON;

// TM_CCOEFF_NORMED scores of the row with OpenCV's rules (a window without spread scores 0; a numerator beyond the
// product of the spreads by rounding is clamped to +-1 within 1/8, else 0), and how far rounding may have taken each
// from the exact score (0 for a window without spread: its 0 is exact). Eight windows at a time where the processor has
// AVX2; the same numbers either way. Returns the largest score plus bound of the row (minus infinity for none), so a
// search after the best place can pass over the row; a row that cannot reach `row.floor` may instead return minus
// infinity at once, its scores and bounds left unwritten.
float scoreWindows(const WindowRow& row, float* scores, float* bounds);

}  // namespace vel::vision
