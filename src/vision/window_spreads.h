#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel::vision {

// Running sums of a frame's bytes and of their squares down the columns of a tile, over the template's
// height, channel by channel apart; and from them the exact spreads of a row of windows, for the tiled
// correlation. Eight columns at a time where the processor has AVX2; the same integers either way.
class ColumnSums {
public:
    // `channels` is 1 or 3 (interleaved in the frame); at most `maxColumns` columns.
    ColumnSums(int channels, int maxColumns);

    // Sums over `rows` frame rows from `first`, `rowStep` bytes apart, of `columns` pixels each.
    void start(const std::uint8_t* first, std::size_t rowStep, int rows, int columns);
    // The window moves one row down: row `leaving` drops out, row `entering` comes in.
    void slide(const std::uint8_t* leaving, const std::uint8_t* entering);

    // For the windows of one row (`windows` = columns - templWidth + 1): each window's spread
    // N * sum(F^2) - sum(F)^2 summed over the channels, and its sum of squares, as doubles (exact: integers
    // below 2^53 for any template up to the largest screen's size, `area` = N its pixels).
    void rowSpreads(int windows, int templWidth, std::int64_t area, double* spreads, double* windowSquares);

private:
    int channels_;
    int columns_ = 0;
    std::size_t stride_;
    std::vector<std::int32_t> sums_;     // channel c's column sums at c * stride_
    std::vector<std::int32_t> squares_;  // fits: the template is at most 33025 rows tall
    std::vector<std::int32_t> prefix_;   // running totals along a row, for the wide path
};

}  // namespace vel::vision
