/*
 * Clips each axis on its own, then joins both into a frame-local rectangle.
 */
#include "vision/search_region.h"

#include <algorithm>
#include <cstdint>

namespace vel::vision {
namespace {

struct Axis {
    int64_t start = 0;
    int64_t length = 0;
};

// With origin 0 and frame size 100, start 90 and length 30 give {90, 10}; start -20 and length 50
// give {0, 50}.
Axis clipAxis(int32_t regionStart, int32_t regionLength, int32_t origin, int32_t frameSize) {
    const int64_t local = int64_t{regionStart} - origin;
    // The inner max keeps clamp's bounds in order when the frame size is 0; the length then comes
    // out 0.
    const int64_t start = std::clamp<int64_t>(local, 0, std::max<int64_t>(0, int64_t{frameSize} - 1));
    return {start, std::min<int64_t>(int64_t{frameSize} - start, regionLength)};
}

}  // namespace

std::optional<Rect> clipRegionToFrame(int32_t frameWidth, int32_t frameHeight, Point origin, const Rect& region) {
    if (region.w < 1 || region.h < 1) {
        return std::nullopt;
    }
    const Axis cols = clipAxis(region.x, region.w, origin.x, frameWidth);
    const Axis rows = clipAxis(region.y, region.h, origin.y, frameHeight);
    if (cols.length <= 0 || rows.length <= 0) {
        return std::nullopt;
    }
    // Starts and lengths are bounded by the frame size here, so narrowing loses nothing.
    return Rect{static_cast<int32_t>(cols.start), static_cast<int32_t>(rows.start), static_cast<int32_t>(cols.length),
                static_cast<int32_t>(rows.length)};
}

}  // namespace vel::vision
