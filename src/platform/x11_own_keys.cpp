#include "platform/x11_own_keys.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/own_key_ledger.h"

namespace vel::platform {

namespace {

// A hot key's hold keeps the keyboard at most this long: a held Ctrl let go at a stop would otherwise never
// reach the focused window.
constexpr auto kHotKeyHoldLimit = std::chrono::seconds(3);
constexpr auto kHoldPollSlice = std::chrono::milliseconds(4);

bool keyIsDown(const char (&keys)[32], unsigned keycode) { return ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0; }

}  // namespace

void sendOwnKey(Display* display, unsigned keycode, bool down) {
    if (down) ownKeyLedger().notePress(keycode);
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
}

void waitWhileHotKeyHeld(Display* display) {
    std::vector<unsigned> down = ownKeyLedger().hotKeysDown();
    const auto giveUp = std::chrono::steady_clock::now() + kHotKeyHoldLimit;
    while (!down.empty() && std::chrono::steady_clock::now() < giveUp) {
        char keys[32];
        XQueryKeymap(display, keys);
        if (std::none_of(down.begin(), down.end(), [&](unsigned keycode) { return keyIsDown(keys, keycode); }))
            return;
        std::this_thread::sleep_for(kHoldPollSlice);
        down = ownKeyLedger().hotKeysDown();
    }
}

}  // namespace vel::platform
