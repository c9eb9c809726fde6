#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vel::platform {

// What this program's own synthetic input does to the keyboard, kept for the hot-key side. An X server gives an
// injected key no mark of its sender, so the injector notes its presses here and the hot-key connection claims
// them when they come back through its grabs: a claimed press is ours and goes on to the focused window, any
// other press is the user's. Keycodes are X keycodes. Any thread may call any member.
class OwnKeyLedger {
public:
    using Clock = std::chrono::steady_clock;

    // A press not claimed by then did not pass a grab of ours after all (another client held the key
    // combination); forgetting it keeps the user's next press of that key from being taken for ours.
    static constexpr std::chrono::milliseconds kPressLifetime{2000};

    // A key combination the hot-key side grabs (keycode and X modifier mask); presses of other keys are not
    // noted. Counted: watch twice, unwatch twice.
    void watch(unsigned keycode, unsigned modifierMask, bool on);
    // The combinations watched now, each once.
    std::vector<std::pair<unsigned, unsigned>> hotKeys() const;
    // The injector, just before it sends a press (also a repeat) of the key.
    void notePress(unsigned keycode, Clock::time_point now = Clock::now());
    // The hot-key side, for a press of a watched key: true when it was one of ours (and uses that note up).
    bool claimPress(unsigned keycode, Clock::time_point now = Clock::now());
    // Keys the injector holds down, and which of them it holds now.
    void noteHeld(unsigned keycode, bool down);
    std::vector<unsigned> held() const;
    // A hot key the user pressed and has not released yet: the X server gives the whole keyboard to the
    // hot-key connection until that release, so the injector holds its own key events back meanwhile.
    void noteHotKeyDown(unsigned keycode, bool down);
    std::vector<unsigned> hotKeysDown() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<unsigned, unsigned>, int> watched_;
    std::map<unsigned, std::deque<Clock::time_point>> presses_;
    std::set<unsigned> held_;
    std::set<unsigned> hotKeysDown_;
};

// The one ledger of the process: the injector and the hot-key connection of one program share it.
OwnKeyLedger& ownKeyLedger();

}  // namespace vel::platform
