#include "platform/x11_input/x11_hotkey_close.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace vel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the hot keys stay taken at the close after a hot key's press.
constexpr std::chrono::milliseconds kRepressGrace{250};

class HotkeyClose {
public:
    HotkeyClose(Display* display, KeyGrabs& grabs, KeyboardHold& hold, const std::function<bool(unsigned)>& watches)
        : display_(display), grabs_(grabs), hold_(hold), watches_(watches) {}

    void run() {
        holdTheKeysAfterAPress();
        takeLastPresses();
        awaitHotkeyReleases();
    }

private:
    // A user who pressed a hot key often presses it again at once (a stop that seems slow to come): a press
    // just after the keys were given back would reach the focused window. So for a moment after a hot key's
    // last press the keys stay taken, and every press of them is held like the ones before.
    void holdTheKeysAfterAPress() {
        const Clock::time_point closing = Clock::now();
        for (;;) {
            const Clock::time_point until = std::min(hold_.lastPress(), closing) + kRepressGrace;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                takeAtClose(event);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    // A hot key pressed as the connection closes has set its grab off and waits for our answer; closing would
    // hand that press to the focused window. The keys are given back first, and a press that came before is
    // held like any other, so that its release does not reach the window either.
    void takeLastPresses() {
        grabs_.letGoOfAll();
        grabs_.clear();
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            takeAtClose(event);
        }
    }

    // A hot key pressed when the connection closes still has its release to come, and the X server would send
    // that release to the focused window, which never saw the press: the close waits for it, up to the hold's
    // limit.
    void awaitHotkeyReleases() {
        XFlush(display_);
        while (hold_.holding()) {
            while (hold_.holding() && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress || event.type == KeyRelease) {
                    hold_.noteKey(event.xkey);
                    hold_.goOn();
                } else if (event.type == GenericEvent && XGetEventData(display_, &event.xcookie)) {
                    XFreeEventData(display_, &event.xcookie);
                }
            }
            const int left = hold_.msUntilDeadline();
            if (!hold_.holding()) return;
            if (left == 0) {
                hold_.endAtDeadline();
                return;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, left);
        }
    }

    // Once the connection is closing the run is over, so every press that took a grab of ours is a hot key's.
    void takeAtClose(XEvent& event) {
        if (event.type == KeyPress && !hold_.holdsKey(event.xkey.keycode) && !event.xkey.send_event &&
            watches_(event.xkey.keycode) && !hold_.fromBeforeTheEnd(event.xkey, true)) {
            hold_.begin(event.xkey.keycode, event.xkey.time);
            hold_.goOn();
        } else if (event.type == KeyPress || event.type == KeyRelease) {
            const bool held = hold_.holding();
            hold_.noteKey(event.xkey);
            if (held) hold_.goOn();
        } else if (event.type == GenericEvent && XGetEventData(display_, &event.xcookie)) {
            XFreeEventData(display_, &event.xcookie);
        }
    }

    Display* display_;
    KeyGrabs& grabs_;
    KeyboardHold& hold_;
    const std::function<bool(unsigned)>& watches_;
};

}  // namespace

void settleHotkeysBeforeClose(Display* display, KeyGrabs& grabs, KeyboardHold& hold,
                              const std::function<bool(unsigned)>& watches) {
    HotkeyClose(display, grabs, hold, watches).run();
}

}  // namespace vel::platform
