#pragma once

// An opaque picture of pseudo-random colours, as busy as a wallpaper or a logo: unlike the pictures around it,
// so a search finds it exactly once. The same seed gives the same picture.

#include <cstdint>

#include "foundation/image.h"

namespace vel::test {

inline Image noisePicture(int width, int height, std::uint32_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i)
        image.pixels.push_back(0xFF000000u | (static_cast<std::uint32_t>(i) * 2654435761u ^ seed) % 16777213u);
    return image;
}

}  // namespace vel::test
