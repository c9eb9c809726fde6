#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace vel::platform {

// Tells how far the X server has got through a long stream of requests without stopping the stream for a round
// trip: a mark is a property change on a window of our own, and its notification comes back once the server has
// handled everything sent before it. The window is made at the first mark and goes with this object.
class ServerProgress {
public:
    explicit ServerProgress(Display* display) : display_(display) {}
    ~ServerProgress();
    ServerProgress(const ServerProgress&) = delete;
    ServerProgress& operator=(const ServerProgress&) = delete;

    void mark();
    // Returns once at most `behind` of the marks are still to come back.
    void awaitMarks(uint64_t behind);

private:
    Display* display_;
    Window window_ = 0;
    Atom property_ = 0;
    uint64_t sent_ = 0;
    uint64_t back_ = 0;
};

}  // namespace vel::platform
