/*
 * Keeps one rectangle for the whole process behind a mutex; painting works on a copy, so the lock
 * is not held during the fill.
 */
#include "vision/capture_mask.h"

#include <algorithm>
#include <mutex>

namespace vel::vision {
namespace {

std::mutex maskMutex;
Rect maskRect;

}  // namespace

void setCaptureMask(const Rect& rect) {
    std::lock_guard lock(maskMutex);
    maskRect = rect;
}

Rect captureMask() {
    std::lock_guard lock(maskMutex);
    return maskRect;
}

void applyCaptureMask(Image& image, const Point& origin) {
    const Rect mask = captureMask();
    if (mask.empty() || image.empty()) return;
    // From desktop to image coordinates: mask x 100, width 50 and origin x 120 give columns 0 to
    // 29.
    const int left = std::max(0, mask.x - origin.x);
    const int top = std::max(0, mask.y - origin.y);
    const int right = std::min(image.width, mask.x + mask.w - origin.x);
    const int bottom = std::min(image.height, mask.y + mask.h - origin.y);
    for (int y = top; y < bottom; ++y) {
        auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        // A mask wholly left of the image makes right negative; max turns that into an empty
        // range.
        std::fill(row + left, row + std::max(left, right), 0xFF000000u);
    }
}

}  // namespace vel::vision
