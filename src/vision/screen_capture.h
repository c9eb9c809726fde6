#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "foundation/shared_image.h"

namespace vel::platform {
class ScreenGrabber;
}

namespace vel::vision {

// What a caller asks of the capture service. Every screen-looking caller asks through lookRequest, so they
// are all served from one cached frame.
struct CaptureRequest {
    std::int32_t timeoutMs = 400;                // kept for callers; an X grab never waits for a new frame
    std::int32_t attempts = 6;                   // shared-memory grabs tried before the plain path; below 1 none
    const std::atomic<bool>* running = nullptr;  // once false, waiting and grabbing end early
    bool primaryOnly = false;
    std::int32_t maxAgeMs = 0;  // a stored frame at most this old is reused; 0 or less always grabs
};

// A caller's copy of a frame is cheap: every caller of a slot shares the one picture, which never changes
// (the worker grabs the next frame into another picture).
struct CaptureFrame {
    SharedImage image;    // BGRA, alpha 255; empty when nothing could be grabbed
    Rect screenRect;      // desktop coordinates the image covers, filled even when the image is empty
    bool direct = false;  // read through shared memory
    std::string note;     // empty after a direct grab, else why the plain path was used
};

struct CaptureSlot {
    CaptureFrame frame;
    std::int64_t capturedAtNs = 0;
    std::uint64_t generation = 0;
};

// One grab for the request: shared memory first, plain XGetImage when that is unavailable or fails,
// with the reason in the note. Runs on the thread that owns the grabber. `canvas` is the picture to grab
// into, held by nobody else (its old size and pixels are written over); null makes a new one.
CaptureFrame grabFrame(platform::ScreenGrabber& grabber, const CaptureRequest& request,
                       std::shared_ptr<Image> canvas = nullptr);

// The capture service: one worker thread owns the X connection and serves two cached frames, slot 0
// for the whole desktop and slot 1 for the primary monitor, so callers asking within a short time share
// one grab. Any thread may call capture and stop; capture blocks for at most about 2 s.
//
// The worker opens its grabber at the first request and keeps it. It opens a new one for the next
// request when the display could not be reached, and after 8 frames in a row from the plain path of a
// grabber whose server offered shared memory (a segment the server stopped attaching, a connection gone
// bad); a server without shared memory at all keeps its grabber, since a new one would be no better.
class ScreenCapture {
public:
    using GrabberFactory = std::function<std::unique_ptr<platform::ScreenGrabber>()>;
    using Clock = std::function<std::int64_t()>;  // steady-clock nanoseconds, for frame ages

    ScreenCapture(GrabberFactory openGrabber, Clock nowNs);
    // Stops and joins the worker, so a service destroyed at exit never leaves a running thread behind.
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // The process-wide service on the X display of DISPLAY, made on first use.
    static ScreenCapture& instance();

    CaptureFrame capture(const CaptureRequest& request);
    // Ends and joins the worker. Later captures return the slot's stored frame at once.
    void stop();

    struct Statistics {
        std::uint64_t requests = 0;
        std::uint64_t captures = 0;
        std::uint64_t cacheHits = 0;
        std::uint64_t reopens = 0;  // grabbers dropped to be opened afresh
    };
    Statistics statistics() const;

private:
    void workerLoop();
    // After a grab: whether the grabber should be dropped and opened afresh for the next request.
    bool shouldReopen(const platform::ScreenGrabber& grabber, bool offersDirect, const CaptureFrame& frame);

    GrabberFactory openGrabber_;
    Clock nowNs_;
    mutable std::mutex mutex_;
    std::condition_variable requestPosted_;
    std::condition_variable resultReady_;
    std::thread worker_;
    bool started_ = false;
    bool stopping_ = false;
    int nextSlot_ = 0;
    CaptureSlot slots_[2];
    bool pending_[2] = {false, false};
    CaptureRequest requests_[2];
    // Whether the callers of each slot still want the grab under way; set when a request is posted,
    // cleared when a waiting caller's running flag reads false.
    std::atomic<bool> keepGoing_[2] = {true, true};
    Statistics statistics_;
    int failStreak_ = 0;  // plain-path frames in a row from a grabber that offered shared memory; worker only
};

CaptureFrame captureScreen(const CaptureRequest& request);
void stopScreenCapture();

// The capture scope, set once at start-up from the macro document before any capture.
bool captureAllDisplays();
void setCaptureAllDisplays(bool all);

// The request of every screen-looking caller (the run's screen steps and the monitors): timeoutMs 16,
// attempts 2, primaryOnly = !captureAllDisplays(), maxAgeMs 30, and the caller's running flag.
CaptureRequest lookRequest(const std::atomic<bool>* running);

// A plain grab of a desktop rectangle on a connection of its own, for callers outside the service (the
// alert picture); empty when the rectangle is empty or the grab failed.
Image captureGdi(const Rect& rect);
Rect primaryScreenRect();
Rect virtualScreenRect();

}  // namespace vel::vision
