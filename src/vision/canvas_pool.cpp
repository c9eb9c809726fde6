#include "vision/canvas_pool.h"

#include <atomic>

namespace vel::vision {

std::shared_ptr<Image> CanvasPool::take() {
    for (const std::shared_ptr<Image>& canvas : kept_) {
        // Held only here, so nobody can come to hold it but through the pool.
        if (canvas.use_count() == 1) {
            // The count is read relaxed; this orders the last holder's reads of the pixels (before it let go
            // of its count) before the grab that writes over them.
            std::atomic_thread_fence(std::memory_order_acquire);
            return canvas;
        }
    }
    auto fresh = std::make_shared<Image>();
    if (kept_.size() < kMostKept) {
        kept_.push_back(fresh);
    } else {
        // The old picture lives on with its holders and goes with the last of them.
        kept_[oldest_] = fresh;
        oldest_ = (oldest_ + 1) % kMostKept;
    }
    return fresh;
}

}  // namespace vel::vision
