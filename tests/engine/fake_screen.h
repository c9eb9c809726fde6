#pragma once

// A scripted screen for the steps that look at it: each capture returns the next prepared frame, and the
// last one again once the script runs out.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/screen_source.h"
#include "foundation/image.h"
#include "vision/screen_capture.h"

namespace vel::test {

class FakeScreen final : public IScreenSource {
public:
    // Replaces the script with these frames, shown one per capture.
    void script(std::vector<vision::CaptureFrame> frames) {
        std::lock_guard lock(mutex_);
        frames_ = std::move(frames);
        next_ = 0;
    }
    void show(vision::CaptureFrame frame) { script({std::move(frame)}); }

    int captures() const {
        std::lock_guard lock(mutex_);
        return captures_;
    }
    std::vector<vision::CaptureRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    vision::CaptureFrame capture(const vision::CaptureRequest& request) override {
        std::lock_guard lock(mutex_);
        ++captures_;
        requests_.push_back(request);
        if (frames_.empty()) return {};
        const size_t index = std::min(next_, frames_.size() - 1);
        ++next_;
        return frames_[index];
    }

private:
    mutable std::mutex mutex_;
    std::vector<vision::CaptureFrame> frames_;
    size_t next_ = 0;
    int captures_ = 0;
    std::vector<vision::CaptureRequest> requests_;
};

// A frame of `image` whose top-left corner sits at `corner` on the desktop.
inline vision::CaptureFrame frameAt(Image image, Point corner = {}) {
    vision::CaptureFrame frame;
    frame.screenRect = Rect{corner.x, corner.y, image.width, image.height};
    frame.image = std::move(image);
    frame.direct = true;
    return frame;
}

}  // namespace vel::test
