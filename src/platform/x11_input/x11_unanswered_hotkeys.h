#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <deque>

#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/hotkey_thread_signs.h"

namespace vel::platform {

// The guardian's watch over the player's hot keys. A press of one freezes the whole desktop's keyboard until
// the player's hot-key connection answers it, and the player's hold of the keyboard that may follow lasts
// until it lets go: a player that cannot answer (stopped by a signal or a debugger, or hung) would keep the
// keyboard from every program. Whether it can answer is judged from the player alone (hotkey_thread_signs.h),
// never from the desktop: another program's grab (a menu, a screen locker, a virtual machine's window) takes
// the user's hot keys from a healthy player, which must not be cut for it.
//
// While the player answers, the watch costs nothing per keystroke: raw key events are selected only while it
// cannot (so the player's own typing never wakes this process). Then raw key events reach this connection
// whatever grab or freeze is in force (XInput 2.1, from the keyboards themselves); a press of a hot key that
// the ledger does not show answered within kAnswerLimit, while the player still cannot answer and the keyboard
// is still held, has the guardian cut the hot-key connection: the X server then drops its grabs and lets the
// frozen key events go on to the focused window. A press made just before the watch began is not heard; it is
// covered by the moment the player fell silent.
class UnansweredHotkeys {
public:
    using Clock = std::chrono::steady_clock;

    // The player lets go of a held hot key three seconds after its press; this leaves room for its answer to
    // come in on a busy machine and still frees the keyboard within four and a half seconds of the press.
    static constexpr std::chrono::milliseconds kAnswerLimit{3800};
    // How often the player's signs are read: a stop is seen this soon.
    static constexpr std::chrono::milliseconds kSignsEvery{HotkeyThreadSigns::kReadEveryMs};

    // `player`: the process whose hot keys are watched.
    UnansweredHotkeys(Display* display, LedgerPage& page, int player);

    // Takes the raw key presses among the connection's events; false for any other event.
    bool take(XEvent& event);
    // Milliseconds until the oldest press is due or the player's signs are read again.
    int msUntilDue() const;
    // Reads the player's signs, and checks the presses that are due.
    void checkDue();

private:
    struct Press {
        bool heard = false;      // a raw press; otherwise the moment the player fell silent, a press unheard
        unsigned long time = 0;  // the server's, of a heard press
        Clock::time_point due;
    };

    // Starts or ends the watch as the player's signs say it cannot answer or can again.
    void followThePlayer();
    // Selects raw key presses on every keyboard the server has now, or none; false when the server refused.
    bool selectKeyboards(bool on);
    bool answered(const Press& press) const;
    bool keyboardHeld();

    Display* display_;
    LedgerPage& page_;
    int player_;
    int xiOpcode_ = 0;
    bool watching_ = false;
    Clock::time_point nextSigns_;
    std::deque<Press> presses_;
};

}  // namespace vel::platform
