#pragma once

#include <cstddef>
#include <vector>

namespace vel::vision {

// Two-dimensional discrete Fourier transforms of real float tiles, made for correlating a template with a frame tile by
// tile. OpenCV's transform spends 8 to 10 ns on every point of a tile whatever its size; here eight rows (or eight
// columns) go through one transform together, one in each lane of a vector, so every arithmetic instruction serves
// eight transforms, and only the turns between rows and lanes shuffle.
//
// A spectrum holds the height x (width / 2 + 1) bins of a real tile (the rest follow by symmetry), real and imaginary
// parts apart, in blocks of eight columns: each block is a column transform's own contiguous memory. Both directions
// are unnormalised: forward then inverse gives width * height times the tile.
//
// Built once; afterwards const and shared read-only by any number of threads, each with its own work buffer.
class TileFourier {
public:
    // Whether a width x height tile can be transformed: the width even, the height and half the width products of 2, 3
    // and 5, both at least 2.
    static bool supports(int width, int height);
    // The smallest size at least `n` that the transform takes, as a width (even = true) or a height.
    static int sizeAtLeast(int n, bool even);

    TileFourier(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t spectrumFloats() const;
    std::size_t workFloats() const;

    // Fills `out` (width floats) with row `row` of the tile.
    using RowSource = void (*)(const void* context, int row, float* out);

    // The spectrum of the tile whose rows [0, rows) come from `source`; the rows below are zero.
    void forward(int rows, RowSource source, const void* context, float* spectrum, float* work) const;
    // One channel's step of a correlation: forward into `spectrum` (scratch), then sum = spectrum * conj(other), or
    // sum += that when `add`, bin by bin, column block by column block while the block is in the cache. When `finish`
    // the sum is complete: its columns go through the inverse at once, and inverseRows finishes the inverse.
    void correlate(int rows, RowSource source, const void* context, const float* other, float* sum, bool add,
                   bool finish, float* spectrum, float* work) const;
    // Rows [first, first + rows) of the tile whose spectrum's columns went through the inverse in correlate, row
    // first at `out`. Asked eight rows at a time, the rows go on to their next use while in the cache.
    void inverseRows(const float* spectrum, int first, int rows, float* out, std::size_t stride, float* work) const;

    struct Stage {
        int radix = 0;
        int length = 0;  // of the sub-transforms this stage splits
        int stride = 0;
        std::size_t twiddles = 0;  // first of its (radix - 1) * length / radix factors in `factors`
    };
    // A complex transform of one length: its stages and their twiddle factors (cos, -sin pairs).
    struct Plan {
        int length = 0;
        std::vector<Stage> stages;
        std::vector<float> factors;
    };

private:
    int width_ = 0;
    int height_ = 0;
    int half_ = 0;    // width / 2: the complex length of a row transform
    int blocks_ = 0;  // of eight spectrum columns
    Plan rows_;
    Plan columns_;
    std::vector<float> unpack_;  // cos, -sin of 2 pi k / width for k = 0 .. half
};

}  // namespace vel::vision
