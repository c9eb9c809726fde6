#pragma once

#include <cstdint>
#include <optional>

#include "foundation/geometry.h"

namespace vel::input {

// A position on the 0..65535 scale of the whole desktop in both directions.
struct NormalizedPoint {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

// Clamps the point onto the desktop and scales it so the left or top edge is 0 and the last column or row
// is 65535, rounding halves away from zero. None when the desktop is less than 2 pixels wide or high.
std::optional<NormalizedPoint> normalizeAbsolute(Point point, Rect desktop);

}  // namespace vel::input
