#pragma once

#include <cstdint>
#include <span>

#include "foundation/image.h"

namespace vel {

// Windows bitmaps: uncompressed 1, 4, 8, 24 and 32 bits a pixel (a 32-bit bitmap keeps its alpha only when
// its header declares an alpha mask), bottom-up or top-down. Empty for anything else or a damaged file.
Image decodeBmp(std::span<const uint8_t> bytes, int64_t maxPixels);

// Binary portable pixmaps and greymaps (P6 and P5), 8 or 16 bits a sample. Empty for anything else.
Image decodePnm(std::span<const uint8_t> bytes, int64_t maxPixels);

}  // namespace vel
