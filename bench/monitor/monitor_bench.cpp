// The monitors on a private 1920x1080 Xvfb with the real capture service and searches:
// - the cost of one image pass (one capture, shared through the service's 30 ms cache, and one search);
// - the CPU the monitors use while five rows watch for pictures that never come (target: under 5 % of one
//   core at the default interval of one second);
// - the time from a picture appearing on the screen to its alert, at the default interval and back to back.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "monitor/monitors.h"
#include "monitor/row_rules.h"
#include "support/noise_picture.h"
#include "support/xvfb_server.h"
#include "vision/screen_capture.h"

// Xlib's macros clash with the benchmark's names: include it last.
#include "support/x11_test_windows.h"

namespace {

using namespace std::chrono_literals;

// One server for the whole run: a busy wallpaper, a window that can show the watched picture and a small
// square that changes on demand (a clock, a blinking cursor).
struct Screen {
    vel::test::XvfbServer server{1920, 1080};
    Display* display = XOpenDisplay(server.display().c_str());
    vel::Image wallpaperPicture = vel::test::noisePicture(1920, 1080, 3);
    Window wallpaper = [this] {
        const Window made = vel::test::makeTestWindow(display, 0, 0, 1920, 1080, 0);
        vel::test::paintPicture(display, made, wallpaperPicture);
        XMapWindow(display, made);
        XSync(display, False);
        return made;
    }();
    vel::Image picture = vel::test::noisePicture(24, 16, 7);
    Window window = vel::test::makeTestWindow(display, 900, 500, 24, 16, 0);
    Pixmap pixmap = vel::test::paintPicture(display, window, picture);
    Display* ticker = XOpenDisplay(server.display().c_str());
    Window tick = [this] {
        const Window made = vel::test::makeTestWindow(ticker, 10, 10, 8, 8, 0x202020);
        XMapRaised(ticker, made);
        XSync(ticker, False);
        return made;
    }();
    unsigned long tickColour = 0;

    // Only ever from one thread at a time.
    void change() {
        XSetWindowBackground(ticker, tick, ++tickColour % 0xFFFFFF);
        XClearWindow(ticker, tick);
        XSync(ticker, False);
    }

    void show(bool shown) { vel::test::showWindow(display, window, shown); }
};

Screen& screen() {
    static Screen instance;
    return instance;
}

vel::vision::CropLibrary& crops() {
    static vel::vision::CropLibrary library = [] {
        vel::vision::CropLibrary made;
        made.add({"shown", screen().picture, 900, 500, 24, 16});
        for (uint32_t i = 0; i < 5; ++i) made.add({"absent" + std::to_string(i), vel::test::noisePicture(24, 16, 100 + i)});
        return made;
    }();
    return library;
}

vel::MonitorRow row(const std::string& id, const std::string& crop, int32_t checkMs) {
    vel::MonitorRow made;
    made.id = id;
    made.image = crop;
    made.checkMs = checkMs;
    return made;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Back-to-back passes of one row over the whole screen; the observer hook marks the start of each pass.
// screen 0: still, the row's last search is reused; 1: a small square changes before every pass, only the
// places it touches are searched; 2: the row is new at every pass (a new id), so every pass searches the whole
// screen.
void BM_ImagePass(benchmark::State& state) {
    const bool changing = state.range(0) == 1;
    const bool fresh = state.range(0) == 2;
    screen().show(false);
    std::mutex mutex;
    std::condition_variable passed;
    int64_t passes = 0;
    vel::monitor::Monitors monitors;
    monitors.cropLibrary = &crops();
    monitors.setRows({row("a", "absent0", -1)});
    monitors.setObserver(
        [&] {
            if (changing) screen().change();
            if (fresh) monitors.setRows({row("a" + std::to_string(passes), "absent0", -1)});
            std::lock_guard lock(mutex);
            ++passes;
            passed.notify_all();
        },
        1);
    monitors.start();
    {
        std::unique_lock lock(mutex);
        passed.wait(lock, [&] { return passes >= 3; });  // the search module and the capture thread are up
    }
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        const int64_t seen = passes;
        passed.wait(lock, [&] { return passes > seen; });
    }
    monitors.stop();
}

// Five rows watching for pictures that are not there, at the default interval of one second, on a still
// screen and on one where something changes five times a second.
void BM_FiveIdleRowsCpu(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    screen().show(false);
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (changing && ticking.load()) {
            screen().change();
            std::this_thread::sleep_for(200ms);
        }
    });
    // Whole searches against searches of the places a change touched.
    std::atomic<int64_t> whole{0};
    std::atomic<int64_t> partial{0};
    vel::monitor::MonitorSeams counting;
    counting.findImage = [&](const vel::Image& frame, vel::Point origin, const vel::Image& templ,
                             const vel::Rect& region, const vel::vision::MatchOptions& options) {
        ++(region.empty() ? whole : partial);
        return vel::vision::findImageInRegion(frame, origin, templ, region, options);
    };
    for (auto _ : state) {
        vel::monitor::Monitors monitors(counting);
        monitors.cropLibrary = &crops();
        std::vector<vel::MonitorRow> rows;
        for (int i = 0; i < 5; ++i) rows.push_back(row("r" + std::to_string(i), "absent" + std::to_string(i), 0));
        monitors.setRows(rows);
        monitors.start();
        std::this_thread::sleep_for(1500ms);  // past the first pass, which loads the searches
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        monitors.stop();
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
    state.counters["whole_searches"] = static_cast<double>(whole.load());
    state.counters["partial_searches"] = static_cast<double>(partial.load());
    ticking = false;
    ticker.join();
}

// From mapping the picture's window to the alert callback, the picture first gone long enough for a check
// to miss it. The phase of the appearance against the monitor's interval is random.
void BM_AppearToAlert(benchmark::State& state) {
    const auto checkMs = static_cast<int32_t>(state.range(0));
    screen().show(false);
    std::mutex mutex;
    std::condition_variable alerted;
    std::chrono::steady_clock::time_point alertAt;
    bool fresh = false;
    vel::monitor::Monitors monitors;
    monitors.cropLibrary = &crops();
    monitors.setRows({row("s", "shown", checkMs)});
    monitors.setAlertCallback([&](const vel::monitor::Alert&) {
        std::lock_guard lock(mutex);
        alertAt = std::chrono::steady_clock::now();
        fresh = true;
        alerted.notify_all();
    });
    monitors.start();
    std::mt19937 random(42);
    const int32_t intervalMs = vel::monitor::rowIntervalMs(row("s", "shown", checkMs)) + 100;
    for (auto _ : state) {
        screen().show(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs + 300));  // a check misses it
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % static_cast<uint32_t>(intervalMs)));
        std::unique_lock lock(mutex);
        fresh = false;
        lock.unlock();
        const auto shownAt = std::chrono::steady_clock::now();
        screen().show(true);
        lock.lock();
        if (!alerted.wait_for(lock, 5s, [&] { return fresh; })) {
            state.SkipWithError("no alert");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(alertAt - shownAt).count());
    }
    monitors.stop();
    screen().show(false);
}

}  // namespace

BENCHMARK(BM_ImagePass)->ArgName("screen")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveIdleRowsCpu)
    ->ArgName("changing")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
// checkms 0 is the default interval (1 s); -1 checks back to back.
BENCHMARK(BM_AppearToAlert)->Arg(0)->Arg(-1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
