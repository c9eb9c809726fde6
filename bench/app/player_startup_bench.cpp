// Time from starting a sealed player to its first injected event, and the player's peak resident memory.
// The macro has 1,000 steps; its first moves the pointer to a marked pixel, which this program watches for
// on a private X server. Once without crops, once with a crop (the player then also loads its screen
// searches), once with a read-text step (the player then also starts its OCR engine), and once with a key
// press as its first step (the player then also starts the guardian of what it changes on the desktop).
// Run: build/bench/app/player_startup_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "sealed_player.h"
#include "support/temp_home.h"
#include "support/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
constexpr int kMarkX = 777;
constexpr int kMarkY = 555;

enum class Extra { Plain, Crops, ReadsText, KeyFirst };

// With crops, the macro also carries a crop and looks for it at its end, so the player loads its search
// module while the steps play. A macro that reads text at its end has its OCR engine (Tesseract) started
// beside its first steps.
std::string thousandStepMacro(Extra extra) {
    const bool crops = extra == Extra::Crops;
    // A plain jump: a humanised move would glide for a tenth of a second on purpose, which is playing, not
    // starting.
    // A key press first: the player's first change of the desktop also starts its guardian.
    std::string events = extra == Extra::KeyFirst ? R"({"t": "keydown", "key": "lshift"})"
                                                  : R"({"t": "mousemove", "x": 777, "y": 555, "humanize": false})";
    for (int i = 1; i < 998; ++i) events += R"(, {"t": "comment", "text": "step"})";
    events += R"(, {"t": "sleep", "s": 0.2})";
    if (crops) {
        events += R"(, {"t": "waitimage", "image": "logo", "timeout": 50})";
    } else if (extra == Extra::ReadsText) {
        events += R"(, {"t": "readtext", "var": "text", "rw": 200, "rh": 50})";
    } else {
        events += R"(, {"t": "comment"})";
    }
    std::string library;
    if (crops) {
        vel::Image logo;
        logo.width = 16;
        logo.height = 16;
        for (uint32_t i = 0; i < 256; ++i) logo.pixels.push_back(0xFF000000u | (i * 2654435761u >> 8));
        library = R"(, "crops": {"crops": [{"name": "Logo", "w": 16, "h": 16, "png": ")" +
                  vel::encodeBase64(vel::encodePng(logo)) + R"("}]})";
    }
    if (extra == Extra::ReadsText) library += R"(, "ocrengine": 1)";
    return R"({"format": 14, "title": "Bench")" + library + R"(, "recording": {"version": 4, "events": [)" + events +
           "]}}";
}

void startToFirstEvent(benchmark::State& state, Extra extra) {
    vel::test::TempHome home;
    vel::test::XvfbServer server(1280, 800);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const fs::path player = vel::bench::sealPlayer(vel::test::makeTempDir("vel-bench"), thousandStepMacro(extra));
    if (player.empty()) {
        state.SkipWithError("sealing failed");
        return;
    }
    Display* dpy = XOpenDisplay(server.display().c_str());
    const Window root = DefaultRootWindow(dpy);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    long maxRssKb = 0;

    for (auto _ : state) {
        XWarpPointer(dpy, 0, root, 0, 0, 0, 0, 0, 0);
        XSync(dpy, False);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = vel::bench::startPlayer(player, {"--silent"});
        bool moved = false;
        while (!moved && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            Window r, c;
            int x, y, wx, wy;
            unsigned int mask;
            if (extra == Extra::KeyFirst) {
                char keys[32];
                XQueryKeymap(dpy, keys);
                moved = ((keys[shift / 8] >> (shift % 8)) & 1) != 0;
            } else {
                XQueryPointer(dpy, root, &r, &c, &x, &y, &wx, &wy, &mask);
                moved = x == kMarkX && y == kMarkY;
            }
            // A query without pause would keep the X server busy with this program while the player waits
            // for its own replies; a fifth of a millisecond is finer than what is measured.
            if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        maxRssKb = std::max(maxRssKb, usage.ru_maxrss);
        if (!moved) {
            state.SkipWithError("the player never moved the pointer");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["peak_rss_MB"] = static_cast<double>(maxRssKb) / 1024.0;
    XCloseDisplay(dpy);
}
void PlayerStartToFirstEvent(benchmark::State& state) {
    startToFirstEvent(state, state.range(0) != 0 ? Extra::Crops : Extra::Plain);
}
BENCHMARK(PlayerStartToFirstEvent)->ArgName("crops")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void PlayerStartToFirstEventReadingText(benchmark::State& state) { startToFirstEvent(state, Extra::ReadsText); }
BENCHMARK(PlayerStartToFirstEventReadingText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void PlayerStartToFirstKeyPress(benchmark::State& state) { startToFirstEvent(state, Extra::KeyFirst); }
BENCHMARK(PlayerStartToFirstKeyPress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Time from starting a sealed player that shows its window (the same 1,000 steps, with "controls") to the
// window's first frame, which the window reports in its test log. The player is then closed.
void PlayerStartToWindowFrame(benchmark::State& state) {
    vel::test::TempHome home;
    vel::test::XvfbServer server(1280, 800);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const fs::path dir = vel::test::makeTempDir("vel-bench");
    std::string macro = thousandStepMacro(Extra::Plain);
    macro.insert(1, R"("controls": true, )");
    const fs::path player = vel::bench::sealPlayer(dir, macro);
    if (player.empty()) {
        state.SkipWithError("sealing failed");
        return;
    }
    const fs::path log = dir / "window.log";
    setenv("VELMARON_WINDOW_LOG", log.c_str(), 1);
    long maxRssKb = 0;
    for (auto _ : state) {
        fs::remove(log);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = vel::bench::startPlayer(player, {});
        bool framed = false;
        while (!framed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            framed = text.find("frame\n") != std::string::npos;
            if (!framed) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        kill(pid, SIGTERM);  // closes the window like the user would
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        maxRssKb = std::max(maxRssKb, usage.ru_maxrss);
        if (!framed) {
            state.SkipWithError("the window never showed a frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    unsetenv("VELMARON_WINDOW_LOG");
    state.counters["peak_rss_MB"] = static_cast<double>(maxRssKb) / 1024.0;
}
BENCHMARK(PlayerStartToWindowFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
