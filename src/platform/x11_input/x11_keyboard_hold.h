#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/x11_input/taken_keys.h"

namespace vel::platform {

// The press of a hot key hands the keyboard to the hot-key connection until the key's release (or until we let
// go of it). Key events that come meanwhile go to that connection and never to the focused window: the
// injector holds its own back while the ledger says a hot key is down, but keystrokes it was sending may be
// cut off, and the user may type or let go of a key the window saw go down. Every key event the hold takes is
// noted in order; when the hold ends, the window gets the releases it is owed and the user's whole keystrokes,
// and the ledger learns the first keystroke of ours the hold took, from which the injector sends again the
// steps it took them from.
//
// The grab of the press would end by itself at the key's release, which may come amid keystrokes this program
// sent before it learned of the hold: the press of one would go to the grab and its release to the window. So
// the hold takes the keyboard with a grab of its own, and gives it back at a point of its choosing: right after
// the last hot key's release when this program had no keystrokes on the way, its grab letting one key event
// through at a time (goOn) and at the end every one still waiting, so that none the user pressed later reaches
// the window ahead of the keystrokes the hold hands back; else once a mark sent
// behind those keystrokes has come through. A key the user pressed while the hold has the keyboard keeps it
// until the user lets go of that key, so the window gets the keystroke whole and the player never lets go of a
// key the user holds. Every wait of the hold ends at the hold's limit, counted from the latest hot key's press.
// On the hot-key connection's thread.
class KeyboardHold {
public:
    using Clock = std::chrono::steady_clock;
    // Where a hold stands; after every event it takes in, settle() says which comes next.
    enum class Phase : uint8_t {
        Idle,               // no hold
        KeysDown,           // a hot key whose press took the keyboard is down
        AwaitingMark,       // every hot key is up; the mark behind our keys on the way has yet to come through
        AwaitingUsersKeys,  // a key the user pressed during the hold is still down: its release comes to us
        Ending,             // the keyboard waits; key events handed over before that are taken first
    };

    // `spare` tells whether a keycode is no modifier and no hot key, for the mark (ownKeysInElseSendMark).
    // Key events this program sent before the hold's connection was opened are in by the time a hot key's press
    // reaches it: a hold weighs only those sent later.
    KeyboardHold(Display* display, Window root, std::function<bool(unsigned)> spare);

    Phase phase() const { return phase_; }
    bool holding() const { return phase_ != Phase::Idle; }
    // Whether a hot key whose press took the keyboard is down.
    bool holdsKey(unsigned keycode) const { return down_.count(keycode) != 0; }
    // A key event that reached us after the hold gave the keyboard back, sent before it did: taken by the grab
    // that gave the window the releases it was owed, or come in the moment before the ungrab. The press of a hot
    // key (`hotkey`) that the hold did not make itself is the user's, made as the hold handed the keyboard over,
    // and counts like any other press of it: it fires the hot key, or else goes on through passOn.
    bool fromBeforeTheEnd(const XKeyEvent& key, bool hotkey) const {
        if (holding() || static_cast<long>(key.serial - ungrabSerial_) >= 0) return false;
        return !hotkey || key.type != KeyPress || pressedAtTheEnd_.count(key.keycode) != 0;
    }
    // Such a key event: one this program sent under the grab of the end is dropped; the user's, which reached
    // the server in the moment before the ungrab, goes on to the focused window behind the keys handed back.
    void handOnLate(const XKeyEvent& key);
    // A key press that fires no hot key (the macro's own, a repeat, or another combination of a hot key's key):
    // the hold takes it while it has the keyboard; else it goes on to whoever would have had it without us.
    void passOn(const XKeyEvent& key, bool repeat);
    Clock::time_point lastPress() const { return lastPress_; }

    // A hot key's press that took the keyboard (through its grab, or while the hold has it).
    void begin(unsigned keycode, Time time);
    // A note of the injector (noteOwnKeysSent): its key events up to `sequence` reached the server before
    // whatever this connection reads after the note, a hot key's press included.
    void noteOwnKeysIn(uint64_t sequence) { ownKeysIn_ = std::max(ownKeysIn_, sequence); }
    // A key event that reached us while a hot key holds the keyboard.
    void noteKey(const XKeyEvent& key);
    // After each key event the hold's grab let through: the next one, or the hold's end once every hot key is
    // up and this program's own keystrokes sent before the hold are in. The key events still waiting behind
    // the hold then go on to the focused window as if it had never been.
    void goOn();
    // Milliseconds until a held hot key reaches its hold limit, until the hold stops waiting for its mark or
    // for the user's key to go up; -1 when no hold waits for any.
    int msUntilDeadline() const;
    void endAtDeadline() { end(!down_.empty()); }
    // Ends the hold now (before the process stops): the keyboard must not wait for it.
    void endNow() {
        if (holding()) end(false);
    }
    // The hold is over without a word to the server (the connection closed and took the grabs with it).
    void forget();

private:
    enum class GrabKind : uint8_t {
        PressGrab,   // XGrabKeyboard failed: the press's own grab holds, and ends at the key's release
        OneAtATime,  // a synchronous grab of ours, let on one key event at a time
        AllAtOnce,   // an asynchronous grab of ours: our keystrokes on the way come in without waiting
    };
    struct Mark {
        unsigned keycode = 0;
        bool seen = false;
        Clock::time_point due{};
    };

    void hotkeyUp(unsigned keycode);
    Phase settle();
    bool ownKeysInElseSendMark();
    TakenAttribution attribution() const;
    bool usersKeyDown() const;
    bool keyEventsQueued();
    unsigned unusedKeycode();
    void end(bool atLimit);

    Display* display_;
    Window root_;
    std::function<bool(unsigned)> spare_;
    Phase phase_ = Phase::Idle;
    GrabKind grab_ = GrabKind::PressGrab;
    std::map<unsigned, Clock::time_point> down_;  // hot keys whose press took the keyboard -> their hold limit
    std::set<unsigned> upInHold_;                 // hot keys released while the hold goes on
    std::set<unsigned> upAtPress_;                // hot keys found up at their press: their release is counted
    std::vector<KeyEventTaken> taken_;            // the other key events the hold took, in order
    uint64_t ownKeysIn_ = 0;                      // the injector's key events known to have come before
    uint64_t ownKeysInAtHold_ = 0;                // of them, those that came before the hold: not taken
    uint64_t sendsAtHold_ = 0;                    // the injector's calls begun when the hold began
    bool sendingAtHold_ = false;                  // and whether one was under way or had just ended
    std::optional<Mark> mark_;                    // the mark behind the injector's keys (ownKeysInElseSendMark)
    Clock::time_point limit_{};                   // of the latest press: no wait of the hold goes beyond it
    unsigned long ungrabSerial_ = 0;              // the request that gave the keyboard back
    std::set<unsigned> pressedAtTheEnd_;          // keys the end pressed under its grab, for the releases owed
    std::vector<KeyEventTaken> madeAtTheEnd_;     // key events the end sent under its grab, still to come to us
    std::set<unsigned> downBefore_;               // other keys down as the hold began: their repeats come to it
    Clock::time_point lastPress_{};               // of a hot key that took the keyboard
};

}  // namespace vel::platform
