#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry.h"

namespace vel {

// The one picture type: captures, crops, pictures for the OCR engines and alerts. Each pixel is one
// uint32 with blue in the lowest byte, then green, red and alpha (B, G, R, A in memory), rows following
// each other without gaps. Every image made here is either empty with zero size or holds exactly
// width * height pixels. Images share nothing, so any thread may use its own copies freely.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    bool empty() const;

    // The part of the rectangle that lies inside this picture, never grown or moved; empty when the
    // rectangle misses the picture or has no area.
    Image crop(int32_t x, int32_t y, int32_t w, int32_t h) const;
    Image crop(const Rect& rect) const { return crop(rect.x, rect.y, rect.w, rect.h); }
};

}  // namespace vel
