#include "vision/screen_capture.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "foundation/timing.h"
#include "platform/x11_screen/screen_grabber.h"
#include "vision/canvas_pool.h"
#include "vision/capture_mask.h"

namespace vel::vision {
namespace {

constexpr std::int64_t kWaitLimitNs = 2'000'000'000;
constexpr int kFallbackFramesBeforeReopen = 8;
// Nothing wakes a waiting caller when its running flag changes, so it looks at the flag this often.
constexpr std::chrono::milliseconds kWaitSlice(15);
constexpr std::int32_t kLookTimeoutMs = 16;
constexpr std::int32_t kLookAttempts = 2;
constexpr std::int32_t kLookFrameMaxAgeMs = 30;

bool cancelled(const CaptureRequest& request) {
    return request.running != nullptr && !request.running->load(std::memory_order_acquire);
}

bool captureAll = false;

}  // namespace

ScreenCapture::ScreenCapture(GrabberFactory openGrabber, Clock nowNs)
    : openGrabber_(std::move(openGrabber)), nowNs_(std::move(nowNs)) {}

ScreenCapture::~ScreenCapture() { stop(); }

ScreenCapture& ScreenCapture::instance() {
    static ScreenCapture service(platform::openX11ScreenGrabber, steadyNowNs);
    return service;
}

CaptureFrame ScreenCapture::capture(const CaptureRequest& request) {
    std::unique_lock lock(mutex_);
    const int slot = request.primaryOnly ? 1 : 0;
    ++statistics_.requests;
    // After a stop nobody would join a new worker, so the stored frame is all there is.
    if (stopping_) return slots_[slot].frame;
    if (!started_) {
        try {
            worker_ = std::thread([this] { workerLoop(); });
        } catch (const std::system_error&) {
            return slots_[slot].frame;
        }
        started_ = true;
    }

    CaptureSlot& stored = slots_[slot];
    if (request.maxAgeMs > 0 && !stored.frame.image.empty()) {
        const std::int64_t ageMs = (nowNs_() - stored.capturedAtNs) / 1'000'000;
        if (ageMs <= request.maxAgeMs) {
            ++statistics_.cacheHits;
            return stored.frame;
        }
    }

    const std::uint64_t target = stored.generation + 1;
    pending_[slot] = true;
    requests_[slot] = request;
    keepGoing_[slot].store(true, std::memory_order_release);
    requestPosted_.notify_one();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kWaitLimitNs);
    while (!stopping_ && stored.generation < target) {
        if (cancelled(request)) {
            // Passed on to the worker through the service's own flag, since the caller's may be gone
            // by the time the worker looks.
            keepGoing_[slot].store(false, std::memory_order_release);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        resultReady_.wait_for(lock, std::min<std::chrono::nanoseconds>(deadline - now, kWaitSlice));
    }
    return stored.frame;
}

void ScreenCapture::stop() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out under the lock, so two stops never join the same thread.
        worker = std::move(worker_);
    }
    requestPosted_.notify_all();
    resultReady_.notify_all();
    // The worker never calls stop, so this cannot be a join of the calling thread.
    if (worker.joinable()) worker.join();
    std::lock_guard lock(mutex_);
    started_ = false;
}

ScreenCapture::Statistics ScreenCapture::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

void ScreenCapture::workerLoop() {
    // The X connection is made, used and closed on this thread only.
    std::unique_ptr<platform::ScreenGrabber> grabber;
    bool offersDirect = false;
    CanvasPool canvases;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) break;
        if (!pending_[0] && !pending_[1]) {
            requestPosted_.wait(lock);
            continue;
        }
        // Two waiting scopes take turns.
        const int slot = pending_[nextSlot_] ? nextSlot_ : 1 - nextSlot_;
        nextSlot_ = (slot + 1) % 2;
        CaptureRequest request = requests_[slot];
        // The caller's flag lives only as long as the caller waits; the worker reads the slot's own.
        if (request.running != nullptr) request.running = &keepGoing_[slot];
        pending_[slot] = false;
        lock.unlock();

        if (!grabber) {
            grabber = openGrabber_();
            // Known at once for a server without the extension; a failing attach only shows in a grab.
            offersDirect = grabber->directUnavailableReason().empty();
        }
        CaptureFrame frame = grabFrame(*grabber, request, canvases.take());
        const bool reopen = shouldReopen(*grabber, offersDirect, frame);
        if (reopen) grabber.reset();

        lock.lock();
        if (reopen) ++statistics_.reopens;
        slots_[slot].frame = std::move(frame);
        slots_[slot].capturedAtNs = nowNs_();
        ++slots_[slot].generation;
        ++statistics_.captures;
        resultReady_.notify_all();
    }
    lock.unlock();
    grabber.reset();
}

bool ScreenCapture::shouldReopen(const platform::ScreenGrabber& grabber, bool offersDirect, const CaptureFrame& frame) {
    if (!grabber.connectionError().empty()) {
        // Nothing to fall back on without a display; it may be up by the next request.
        failStreak_ = 0;
        return true;
    }
    if (frame.direct || !offersDirect) {
        failStreak_ = 0;
        return false;
    }
    if (++failStreak_ < kFallbackFramesBeforeReopen) return false;
    failStreak_ = 0;
    return true;
}

CaptureFrame captureScreen(const CaptureRequest& request) { return ScreenCapture::instance().capture(request); }

void stopScreenCapture() { ScreenCapture::instance().stop(); }

bool captureAllDisplays() { return captureAll; }

CaptureRequest lookRequest(const std::atomic<bool>* running) {
    CaptureRequest request;
    request.timeoutMs = kLookTimeoutMs;
    request.attempts = kLookAttempts;
    request.running = running;
    request.primaryOnly = !captureAllDisplays();
    request.maxAgeMs = kLookFrameMaxAgeMs;
    return request;
}

void setCaptureAllDisplays(bool all) { captureAll = all; }

Image captureGdi(const Rect& rect) {
    Image image;
    if (rect.w < 1 || rect.h < 1) return image;
    const auto grabber = platform::openX11ScreenGrabber();
    if (!grabber->grabPlain(rect, image.pixels)) return Image{};
    image.width = rect.w;
    image.height = rect.h;
    applyCaptureMask(image, Point{rect.x, rect.y});
    return image;
}

Rect primaryScreenRect() { return platform::openX11ScreenGrabber()->primaryRect(); }

Rect virtualScreenRect() { return platform::openX11ScreenGrabber()->desktopRect(); }

}  // namespace vel::vision
