#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/x11_input/taken_keys.h"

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
    // The hot keys served by raw key presses instead (another client holds them), replacing the ones before.
    void setHookedKeys(std::vector<std::pair<unsigned, unsigned>> keys);
    // The combinations watched or hooked now, each once.
    std::vector<std::pair<unsigned, unsigned>> hotkeys() const;
    // The injector, just before it sends a press (also a repeat) of the key.
    void notePress(unsigned keycode, Clock::time_point now = Clock::now());
    // The hot-key side, for a press of a watched key: true when it was one of ours (and uses that note up).
    bool claimPress(unsigned keycode, Clock::time_point now = Clock::now());
    // A modifier key let go by the injector this recently may still be down in the state that a hot key's
    // press carries: the hot-key connection reads the press some time after the X server made it, and the
    // injector goes on meanwhile (a Shift pressed for one capital is down for some microseconds only).
    static constexpr std::chrono::milliseconds kOwnModifierAfterglow{1000};
    // A hot key's press holds the keyboard at most this long before the hot-key side lets go of it.
    static constexpr std::chrono::milliseconds kHotkeyHoldLimit{3000};

    // Keys the injector holds down: the macro's held keys, and a modifier that a typed character needs while it
    // is down. Counted: a key held for both reasons is held until both let go.
    void noteHeld(unsigned keycode, bool down, Clock::time_point now = Clock::now());
    std::vector<unsigned> held() const;
    // The keys held now and those let go within kOwnModifierAfterglow.
    std::vector<unsigned> heldRecently(Clock::time_point now = Clock::now()) const;

    // A hot key the user pressed and has not released yet: the X server gives the whole keyboard to the
    // hot-key connection until that release, so the injector holds its own key events back meanwhile.
    void noteHotkeyDown(unsigned keycode, bool down, Clock::time_point now = Clock::now());
    // Cheap enough for every keystroke: a hot key holds the keyboard, so a sender should end what it sends.
    bool hotkeyHolds() const { return hotkeyHolds_.load(std::memory_order_relaxed); }

    // The injector before the key events it sends: waits while a hot key holds the keyboard, at most until its
    // hold limit and a margin for the hot-key side to let go. The caller has had the X server handle everything
    // it sent before: while it waits, none of its key events is on the way.
    void awaitKeyboard();

    // The injector, over a call that sends key events, up to the round trip after the last of them (Sending).
    void noteSending(bool on);
    // Calls begun so far, and whether one is under way or ended within `recently`: keys of a call that ended
    // just before the hot key's press reached the X server were still on the way when the press did.
    uint64_t sendsBegun() const;
    bool sentWithin(std::chrono::milliseconds recently, Clock::time_point now = Clock::now()) const;
    // The hot-key side, before it gives the keyboard back: waits until no key event of the injector is on the
    // way to the X server, so that each of them has reached the hold's grab or has yet to be sent, or until
    // `deadline`. False at the deadline.
    bool awaitOwnKeysIn(Clock::time_point deadline) const;

    // Every key event this program's own input sends gets the next number of one sequence; the latest
    // kSentKept are kept, so that a hold that took some of them can tell which (attributeTaken).
    static constexpr size_t kSentKept = 8192;
    uint64_t noteSent(unsigned keycode, bool down);
    // The latest `count` of them, oldest first; of those after the sequence number `after` only, when given.
    std::vector<KeyEventSent> lastSent(size_t count, uint64_t after = 0) const;
    // The sequence number of the latest key event sent, 0 before the first.
    uint64_t sentSoFar() const;
    // The hold, as it ends having taken key events of ours: the sequence number of the first of them. The
    // injector sends them again from there (takeTakenByHold); of two holds before it looks, the earlier counts.
    void noteTakenByHold(uint64_t firstSequence);
    std::optional<uint64_t> takeTakenByHold();

    // Hot keys reported to the service and those whose callback has run (or that have none): a text that a
    // hot key's hold cut into waits for the callback before it goes on, so that nothing of it is typed after
    // a press of the stop key. The service notes both.
    void noteHotkeyClaimed();
    void noteHotkeyServed();
    // Typing, after a hold: waits until every hot key claimed so far is served, `keepGoing` turns false (the
    // stop's callback clears it at its start), or `deadline`.
    void awaitHotkeysServed(const std::atomic<bool>& keepGoing, Clock::time_point deadline) const;

    class Sending {
    public:
        Sending();
        ~Sending();
        Sending(const Sending&) = delete;
        Sending& operator=(const Sending&) = delete;
    };

private:
    mutable std::mutex mutex_;
    std::map<std::pair<unsigned, unsigned>, int> watched_;
    std::vector<std::pair<unsigned, unsigned>> hooked_;
    std::map<unsigned, std::deque<Clock::time_point>> presses_;
    std::array<int, 256> heldCount_{};
    std::array<Clock::time_point, 256> letGoAt_{};
    std::map<unsigned, Clock::time_point> hotkeysDown_;  // keycode -> when it was pressed
    std::atomic<bool> hotkeyHolds_{false};
    uint64_t sendsBegun_ = 0;
    Clock::time_point lastSendEnded_{};
    int sending_ = 0;   // injector calls under way
    int awaiting_ = 0;  // of those, the ones waiting in awaitKeyboard
    mutable std::condition_variable changed_;
    std::vector<KeyEventSent> sent_;  // a ring of kSentKept, sentCount_ % kSentKept the next place
    uint64_t sentCount_ = 0;
    std::optional<uint64_t> takenByHold_;
    uint64_t hotkeysClaimed_ = 0;
    uint64_t hotkeysServed_ = 0;
};

// The one ledger of the process: the injector and the hot-key connection of one program share it.
OwnKeyLedger& ownKeyLedger();

}  // namespace vel::platform
