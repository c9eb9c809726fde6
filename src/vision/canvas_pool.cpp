/*
 * Hands out pictures through shared pointers whose deleter, run by the last holder, puts the
 * picture back on a mutex-guarded idle list.
 */
#include "vision/canvas_pool.h"

#include <utility>

namespace vel::vision {

CanvasPool::CanvasPool() : idle_(std::make_shared<Idle>()) {}

std::shared_ptr<Image> CanvasPool::take() {
    std::unique_ptr<Image> canvas;
    {
        std::lock_guard lock(idle_->mutex);
        if (!idle_->canvases.empty()) {
            canvas = std::move(idle_->canvases.back());
            idle_->canvases.pop_back();
        }
    }
    if (canvas == nullptr) canvas = std::make_unique<Image>();
    return {canvas.release(), [idle = idle_](Image* released) {
                // Freed, when not kept, after the lock is let go.
                std::unique_ptr<Image> done(released);
                std::lock_guard lock(idle->mutex);
                // With kMostIdle pictures already waiting, done keeps this one and frees it on
                // leaving the scope.
                if (idle->canvases.size() < kMostIdle) idle->canvases.push_back(std::move(done));
            }};
}

}  // namespace vel::vision
