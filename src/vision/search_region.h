#pragma once

#include <optional>

#include "foundation/geometry.h"

namespace vel::vision {

// Turns a search region in desktop coordinates into a rectangle of a frame whose top-left corner sits
// at `origin`. The start is clamped into the frame; the length is cut only at the far edge, so a region
// that starts left of (or above) the frame keeps its full width (height) from the frame's edge and one
// that starts beyond it keeps a one-pixel strip at the last column (row). Returns nothing when the whole
// frame is to be searched: the region has a side below 1, or the frame has no area. Computed in 64 bits
// so desktop coordinates near the int32 limits cannot overflow.
std::optional<Rect> clipRegionToFrame(int32_t frameWidth, int32_t frameHeight, Point origin, const Rect& region);

}  // namespace vel::vision
