#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <deque>

#include "platform/x11_input/desktop_ledger.h"

namespace vel::platform {

// The guardian's watch over the player's hot keys. A press of one freezes the whole desktop's keyboard until
// the player's hot-key connection answers it, and the player's hold of the keyboard that may follow lasts
// until it lets go: a player that cannot answer (stopped by a signal or a debugger, or hung) would keep the
// keyboard from every program. Raw key events reach this connection whatever grab or freeze is in force
// (XInput 2.1, from the keyboards themselves); a press of a hot key that the ledger does not show answered
// and let go within kAnswerLimit, while the keyboard is still held, has the guardian cut the hot-key
// connection: the X server then drops its grabs and lets the frozen key events go on to the focused window.
class UnansweredHotKeys {
public:
    using Clock = std::chrono::steady_clock;

    // The player lets go of a held hot key three seconds after its press; this leaves room for its answer to
    // come in on a busy machine and still frees the keyboard within four and a half seconds of the press.
    static constexpr std::chrono::milliseconds kAnswerLimit{3800};

    UnansweredHotKeys(Display* display, LedgerPage& page);

    // Takes the raw key presses among the connection's events; false for any other event.
    bool take(XEvent& event);
    // Milliseconds until the oldest press is due, -1 when none waits.
    int msUntilDue() const;
    // Checks the presses that are due.
    void checkDue();

private:
    struct Press {
        unsigned long time = 0;  // the server's
        Clock::time_point due;
    };

    // Selects raw key presses on every keyboard the server has now; false when the server refused.
    bool selectKeyboards();
    bool answered(const Press& press) const;
    bool keyboardHeld();

    Display* display_;
    LedgerPage& page_;
    int xiOpcode_ = 0;
    std::deque<Press> presses_;
};

}  // namespace vel::platform
