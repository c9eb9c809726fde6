#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel::vision {

// Running sums of a frame's bytes down the columns of a tile, over the template's height, channel by channel
// apart, with their squares; and from them the exact spreads of each row of windows, for the tiled
// correlation. Eight columns at a time where the processor has AVX2; the same integers either way.
class ColumnSums {
public:
    // `channels` is 1 or 3 (interleaved in the frame); at most `maxColumns` columns.
    explicit ColumnSums(int channels, int maxColumns);

    // Sums over `templHeight` frame rows from `first`, `rowStep` bytes apart, of `columns` pixels each, for windows
    // of the template's size (at most `columns` wide).
    void start(const std::uint8_t* first, std::size_t rowStep, int templWidth, int templHeight, int columns);
    // The window moves one row down: row `leaving` drops out, row `entering` comes in. Both must stay readable
    // until the next rowSpreads, which takes the change along with its own pass over the columns.
    void slide(const std::uint8_t* leaving, const std::uint8_t* entering);

    // For the row's windows (columns - templWidth + 1 of them): each window's spread N * sum(F^2) - sum(F)^2
    // summed over the channels, and its sum of squares, as doubles (exact: integers below 2^53 for any template
    // up to the largest screen's size, N its pixels).
    void rowSpreads(double* spreads, double* windowSquares);

private:
    void applySlide();

    int channels_;
    int templWidth_ = 0;
    int templHeight_ = 0;
    std::int64_t area_ = 0;
    // A window's totals over all channels stay below 2^31: one column sum holds the squares of every channel.
    bool narrow_ = false;
    // Its totals per channel do: the wide path's 32-bit lanes hold them. Else window by window in 64 bits.
    bool perChannelNarrow_ = false;
    int columns_ = 0;
    std::size_t lead_ = 0;  // zero columns before each row of sums, the template's width: the columns left of the tile
    std::size_t stride_;    // from one channel's row of sums to the next
    std::vector<std::int32_t> sums_;     // channel c's column sums at c * stride_ + lead_
    std::vector<std::int32_t> squares_;  // fits: the template is at most 33025 rows tall; one row when narrow_
    const std::uint8_t* leaving_ = nullptr;
    const std::uint8_t* entering_ = nullptr;
};

}  // namespace vel::vision
