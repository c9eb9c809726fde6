#pragma once

#include <X11/Xlib.h>

#include "platform/x11_input/x11_server_actions.h"

namespace vel::platform {

// Keeps the X server's own actions (a console switch) off the hot keys while the macro's held modifiers would
// set them off: a macro holding Ctrl+Alt turns the user's F6 into a console switch, which the server takes
// before the hot key's grab could see it. One thread at a time (the injector's lock).
class HotkeyActionGuard {
public:
    // Before a modifier key goes down: the user's hot key must never meet the server's action, not even for a
    // moment. `heldMods` are the X modifiers of the keys the macro holds, `pressing` those of the key about to
    // go down. Returns the places to keep once the key is down (for afterPress()).
    std::vector<KeyPlace> beforePress(Display* display, unsigned heldMods, unsigned pressing);
    // Once the key is down: every other lifted place gets its action back.
    void afterPress(Display* display, const std::vector<KeyPlace>& keep) { lift_.putBack(display, keep); }
    // After a modifier key went up (or failed to go down): the actions come off the hot keys while the macro's
    // modifiers would set them off, and go back once they are let go.
    void follow(Display* display, unsigned heldMods);
    void putAllBack(Display* display) { lift_.putBack(display); }

private:
    std::vector<KeyPlace> inTheWay(Display* display, unsigned mods);

    ServerActionLift lift_;
};

}  // namespace vel::platform
