#pragma once

#include <cstdint>

#include "foundation/image.h"

namespace vel::vision {

// Box filter: each target pixel is the truncated mean of the source block it covers, alpha 255. Target
// row i covers the source rows [i*H/h, (i+1)*H/h), widened to at least one row and kept inside the source
// (same for columns), so asking for a larger size repeats source pixels. Empty for an empty source or a
// target side below 1. Any thread.
Image boxDownscale(const Image& image, int32_t targetWidth, int32_t targetHeight);

struct FittedSize {
    int32_t width = 0;
    int32_t height = 0;
    bool changed = false;
};

// Scales a size so that its shorter side becomes `shortSideLimit` (each side rounded, at least 1). The size
// is returned unchanged when the limit is 0 or less, a side is 0 or less, or the shorter side is already
// within the limit.
FittedSize fitShortSide(int32_t width, int32_t height, int32_t shortSideLimit);

}  // namespace vel::vision
