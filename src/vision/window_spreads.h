#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::vision {

// Running sums of a frame's bytes and of their squares down its columns, over the template's height, for the exact
// window spreads of the tiled correlation. Eight columns at a time where the processor has AVX2; the same integers
// either way.

// The window moves one row down: bytes `leaving` drop out of the column sums, bytes `entering` come in.
void slideColumnSums(const std::uint8_t* leaving, const std::uint8_t* entering, std::int32_t* sums,
                     std::int32_t* squares, std::size_t count);

// For the windows of one row, from the column sums of its frame columns (channels interleaved as in the frame, windows
// + templWidth - 1 columns): each window's spread N * sum(F^2) - sum(F)^2 summed over the channels, and its sum of
// squares, as doubles (exact: integers below 2^53 for any template up to the largest screen's size, `area` = N its
// pixels). `scratch` holds spreadScratchDoubles(...) doubles.
void rowSpreads(const std::int32_t* sums, const std::int32_t* squares, int channels, int windows, int templWidth,
                std::int64_t area, double* spreads, double* windowSquares, double* scratch);
std::size_t spreadScratchDoubles(int channels, int columns);

}  // namespace vel::vision
