#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/image.h"

namespace vel::vision {

// The pictures the capture worker grabs into, reused from one grab to the next: a grab written into memory
// already touched spares the page faults of a fresh buffer (a full-HD frame is 8 MB, some 2,000 pages, and
// faulting them in cost more than the grab itself). Frames share their pictures with every caller that
// holds them, so a picture comes back to the pool only when its last holder lets go of it, on whichever
// thread that is: what a caller holds never changes. take() belongs to one thread (the worker).
class CanvasPool {
public:
    CanvasPool();

    // A picture nobody else holds, with whatever size and pixels it had: the one given back last when
    // there is one (the likeliest still in the caches), else a new one.
    std::shared_ptr<Image> take();

private:
    // The stored frames of the two scopes hold theirs; two idle ones cover a grab and a caller letting go.
    static constexpr std::size_t kMostIdle = 2;

    // Shared with the pictures handed out, which may outlive the pool.
    struct Idle {
        std::mutex mutex;
        std::vector<std::unique_ptr<Image>> canvases;
    };
    std::shared_ptr<Idle> idle_;
};

}  // namespace vel::vision
