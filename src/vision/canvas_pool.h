#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/image.h"

namespace vel::vision {

// The pictures the capture worker grabs into, reused from one grab to the next: a grab written into memory
// already touched spares the page faults of a fresh buffer (a full-HD frame is 8 MB, some 2,000 pages, and
// faulting them in cost more than the grab itself). Frames share their pictures with every caller that
// holds them, so a picture is reused only once nobody else holds it: what a caller holds never changes.
// Belongs to one thread (the worker); the pictures it hands out may then be shared with any thread.
class CanvasPool {
public:
    // A picture nobody else holds, with whatever size and pixels it had: one kept from before when one is
    // free, else a new one (kept in place of the oldest when the pool is full).
    std::shared_ptr<Image> take();

private:
    // Two scopes each with a stored frame, a caller still holding the one before, and the one being grabbed.
    static constexpr std::size_t kMostKept = 4;
    std::vector<std::shared_ptr<Image>> kept_;
    std::size_t oldest_ = 0;
};

}  // namespace vel::vision
