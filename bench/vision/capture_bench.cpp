// Screen capture on a private Xvfb: full-HD and 4K grabs through shared memory against plain XGetImage,
// and the service's round trip. Target: a full-HD shared-memory grab under 3 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <memory>

#include "platform/screen_grabber.h"
#include "support/xvfb_server.h"
#include "vision/screen_capture.h"

namespace {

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

// A fresh frame through the service every time (maxAgeMs 0): the grab plus the hand-over between threads.
void BM_ServiceCapture(benchmark::State& state) {
    useServer(1920, 1080);
    vel::vision::ScreenCapture service(vel::platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
    vel::vision::CaptureRequest request;
    request.timeoutMs = 16;
    request.attempts = 2;
    for (auto _ : state) {
        const vel::vision::CaptureFrame frame = service.capture(request);
        if (frame.image.empty()) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(frame.image.pixels.data());
    }
}

}  // namespace

BENCHMARK(BM_GrabSharedMemory)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabPlain)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceCapture)->Unit(benchmark::kMillisecond);
