/*
 * Builds in-memory test images, stored row by row without padding as 0xAARRGGBB pixels.
 */
#pragma once

#include <cstdint>
#include <random>

#include "foundation/image.h"

namespace vel::vision::test {

// A picture of seeded noise: every pixel a random colour, opaque.
inline Image noise(int32_t width, int32_t height, uint32_t seed) {
    // The standard fixes this generator's sequence, so the same seed and size give the same pixels
    // everywhere.
    std::mt19937 random(seed);
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (uint32_t& pixel : image.pixels) {
        pixel = static_cast<uint32_t>(random()) | 0xFF000000u;
    }
    return image;
}

// The pixel is stored as given, alpha included.
inline Image filled(int32_t width, int32_t height, uint32_t pixel) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), pixel);
    return image;
}

// Nothing is clipped, so the piece must fit inside the target: at width 10, x 8 and col 3 in the
// top row give index 11, which is column 1 of the next row.
inline void paste(Image& target, const Image& piece, int32_t x, int32_t y) {
    for (int32_t row = 0; row < piece.height; ++row) {
        for (int32_t col = 0; col < piece.width; ++col) {
            target.pixels[static_cast<size_t>((y + row) * target.width + x + col)] =
                piece.pixels[static_cast<size_t>(row * piece.width + col)];
        }
    }
}

// For example, rgb(1, 2, 3) gives 0xFF010203.
constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

}  // namespace vel::vision::test
