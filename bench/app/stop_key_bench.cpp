// How soon the stop key lets go of what a macro holds: a sealed player holds modifier keys and sleeps; the
// user taps F6 (through XTest, on a private X server); the time runs until the focused window receives the
// release of the last held key. Held Shift, Ctrl, Alt, and Ctrl+Alt (whose F6 the keymap gives to the X server
// as a console switch, so the player takes that action off F6 while the macro holds them).
// Run: build/bench/app/stop_key_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sealed_player.h"
#include "support/temp_home.h"
#include "support/xvfb_server.h"

// Xlib's macros clash with the benchmark headers: last.
#include "support/x_receiver.h"
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Held {
    const char* name;
    std::vector<const char*> keys;  // key names of the macro
    std::vector<KeySym> keysyms;
};

const Held kHeld[] = {
    {"shift", {"lshift"}, {XK_Shift_L}},
    {"ctrl", {"lctrl"}, {XK_Control_L}},
    {"alt", {"lalt"}, {XK_Alt_L}},
    {"ctrl+alt", {"lctrl", "lalt"}, {XK_Control_L, XK_Alt_L}},
};

std::string holdingMacro(const Held& held) {
    std::string events;
    for (const char* key : held.keys) events += std::string(R"({"t": "keydown", "key": ")") + key + R"("}, )";
    events += R"({"t": "sleep", "s": 30})";
    return R"({"format": 14, "title": "Bench", "recording": {"version": 4, "events": [)" + events + "]}}";
}

bool allDown(Display* dpy, const std::vector<KeyCode>& keycodes) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (KeyCode code : keycodes)
        if (((keys[code / 8] >> (code % 8)) & 1) == 0) return false;
    return true;
}

void StopKeyReleasesHeldKeys(benchmark::State& state) {
    const Held& held = kHeld[state.range(0)];
    state.SetLabel(held.name);
    vel::test::TempHome home;
    vel::test::XvfbServer server(640, 480);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const fs::path player = vel::bench::sealPlayer(vel::test::makeTempDir("vel-bench"), holdingMacro(held));
    if (player.empty()) {
        state.SkipWithError("sealing failed");
        return;
    }
    vel::test::XReceiver window(server.display());
    Display* user = XOpenDisplay(server.display().c_str());
    std::vector<KeyCode> keycodes;
    for (KeySym keysym : held.keysyms) keycodes.push_back(XKeysymToKeycode(user, keysym));
    const KeyCode f6 = XKeysymToKeycode(user, XK_F6);

    for (auto _ : state) {
        const pid_t pid = vel::bench::startPlayer(player, {"--silent"}, {"DISPLAY=" + server.display()});
        const auto startedAt = Clock::now();
        while (!allDown(user, keycodes) && Clock::now() - startedAt < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The stop key is taken before the run starts; the keys are down, so it is live.
        window.collect(20);
        XTestFakeKeyEvent(user, f6, True, 0);
        XTestFakeKeyEvent(user, f6, False, 0);
        XSync(user, False);
        const auto pressed = Clock::now();
        size_t released = 0;
        while (released < keycodes.size() && Clock::now() - pressed < std::chrono::seconds(5)) {
            for (const XEvent& event : vel::test::XReceiver::ofType(window.collect(1), KeyRelease))
                for (KeyCode code : keycodes) released += event.xkey.keycode == code;
        }
        const auto elapsed = Clock::now() - pressed;
        int status = 0;
        waitpid(pid, &status, 0);
        if (released < keycodes.size()) {
            state.SkipWithError("the held keys were never let go");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    XCloseDisplay(user);
}
BENCHMARK(StopKeyReleasesHeldKeys)
    ->ArgName("held")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
