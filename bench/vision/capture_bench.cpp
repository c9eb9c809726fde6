// Screen capture on a private Xvfb: full-HD and 4K grabs through shared memory against plain XGetImage,
// the service's round trip beside the bare XShmGetImage call, and the service's hand-over alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>

#include "platform/x11_screen/screen_grabber.h"
#include "support/xvfb_server.h"
#include "platform/system/heap_tuning.h"
#include "vision/screen_capture.h"

// Last: Xlib's macros clash with C++ headers included after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// As the player does at start: large buffers stay in the heap from one frame to the next.
[[maybe_unused]] const bool kHeapTuned = (vel::platform::keepLargeBuffersInHeap(), true);

// One server per size for the whole run; DISPLAY is pointed at the one a benchmark asks for.
void useServer(int width, int height) {
    static std::map<int, std::unique_ptr<vel::test::XvfbServer>> servers;
    auto& server = servers[width];
    if (!server) server = std::make_unique<vel::test::XvfbServer>(width, height);
    setenv("DISPLAY", server->display().c_str(), 1);
}

void grab(benchmark::State& state, bool direct) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    useServer(width, height);
    const auto grabber = vel::platform::openX11ScreenGrabber();
    const vel::Rect rect{0, 0, width, height};
    std::vector<std::uint32_t> pixels;
    std::string reason;
    // Outside the timing: making the shared segment and the server's first touch of its frame buffer.
    const bool warm = direct ? grabber->grabDirect(rect, pixels, reason) : grabber->grabPlain(rect, pixels);
    benchmark::DoNotOptimize(warm);
    for (auto _ : state) {
        const bool ok = direct ? grabber->grabDirect(rect, pixels, reason) : grabber->grabPlain(rect, pixels);
        if (!ok) {
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}

void BM_GrabSharedMemory(benchmark::State& state) { grab(state, true); }
void BM_GrabPlain(benchmark::State& state) { grab(state, false); }

// The bare call a capture cannot beat: XShmGetImage of the whole screen into a segment made once.
class BareSharedMemoryGrab {
public:
    BareSharedMemoryGrab(int width, int height) : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr, &segment_,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image_ == nullptr) return;
        segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (segment_.shmid < 0) return;
        segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        image_->data = segment_.shmaddr;
        segment_.readOnly = False;
        attached_ = XShmAttach(display_, &segment_) == True;
        XSync(display_, False);
        shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    ~BareSharedMemoryGrab() {
        if (attached_) XShmDetach(display_, &segment_);
        if (image_ != nullptr) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool grab() {
        return attached_ && XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes) == True;
    }

private:
    Display* display_;
    XShmSegmentInfo segment_{0, -1, nullptr, False};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

// A fresh full-HD frame through the service every time (maxAgeMs 0), as a caller gets it: the grab with
// its one copy out of the shared segment, and the hand-over between threads; beside the bare call, one after the other in every
// iteration. The reported time is the service's; the counters give both and the ratio.
void BM_ServiceCaptureBesideTheBareCall(benchmark::State& state) {
    useServer(1920, 1080);
    vel::vision::ScreenCapture service(vel::platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
    BareSharedMemoryGrab bare(1920, 1080);
    vel::vision::CaptureRequest request;
    request.timeoutMs = 16;
    request.attempts = 2;
    if (!bare.grab() || !service.capture(request).direct) {  // warm both outside the timing
        state.SkipWithError("no shared-memory grab");
        return;
    }
    double oursSeconds = 0.0;
    double bareSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const vel::vision::CaptureFrame frame = service.capture(request);
        const auto t1 = std::chrono::steady_clock::now();
        const bool ok = bare.grab();
        const auto t2 = std::chrono::steady_clock::now();
        if (frame.image.empty() || !ok) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(frame.image->pixels.data());
        const double oursTime = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(oursTime);
        oursSeconds += oursTime;
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000.0 * oursSeconds / n;
    state.counters["baseline_ms"] = 1000.0 * bareSeconds / n;
    state.counters["ratio"] = bareSeconds / oursSeconds;
}

// The hand-over alone: a grabber of one pixel, so what is left is posting the request, waking the worker,
// storing the frame and waking the caller.
class OnePixelGrabber final : public vel::platform::ScreenGrabber {
public:
    std::string connectionError() const override { return {}; }
    std::string directUnavailableReason() const override { return {}; }
    vel::Rect desktopRect() override { return {0, 0, 1, 1}; }
    vel::Rect primaryRect() override { return {0, 0, 1, 1}; }
    bool grabDirect(const vel::Rect&, std::vector<std::uint32_t>& pixels, std::string&) override {
        pixels.assign(1, 0xFF000000u);
        return true;
    }
    bool grabPlain(const vel::Rect&, std::vector<std::uint32_t>& pixels) override {
        pixels.assign(1, 0xFF000000u);
        return true;
    }
};

void BM_ServiceHandOver(benchmark::State& state) {
    vel::vision::ScreenCapture service([] { return std::make_unique<OnePixelGrabber>(); },
                                       [] { return std::int64_t{0}; });
    const vel::vision::CaptureRequest request;
    service.capture(request);
    for (auto _ : state) benchmark::DoNotOptimize(service.capture(request));
}

}  // namespace

BENCHMARK(BM_GrabSharedMemory)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabPlain)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceCaptureBesideTheBareCall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ServiceHandOver)->Unit(benchmark::kMicrosecond);

