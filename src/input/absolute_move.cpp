#include "input/absolute_move.h"

#include <algorithm>
#include <cmath>

namespace vel::input {

namespace {

int32_t scale(int32_t value, int32_t origin, int32_t extent) {
    int32_t clamped = std::max(origin, std::min(value, origin + extent - 1));
    double scaled = (static_cast<double>(clamped) - origin) * 65535.0 / (extent - 1);
    return static_cast<int32_t>(std::round(scaled));  // std::round takes halves away from zero
}

}  // namespace

std::optional<NormalizedPoint> normalizeAbsolute(Point point, Rect desktop) {
    if (desktop.w < 2 || desktop.h < 2) return std::nullopt;
    return NormalizedPoint{scale(point.x, desktop.x, desktop.w), scale(point.y, desktop.y, desktop.h)};
}

}  // namespace vel::input
