#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "platform/x11_input/x11_key_grabs.h"
#include "platform/x11_input/x11_keyboard_hold.h"

namespace vel::platform {

// What the hot-key connection does before it closes at the end of a run, so that no half of a hot key's
// keystroke reaches the focused window: it keeps the keys a moment after a hot key's last press, gives them
// back, holds a press that came before, and waits for the release of a hot key still down, up to the hold's
// limit. `watches` tells whether a keycode is one of the hot keys. After this the connection may close.
void settleHotkeysBeforeClose(Display* display, KeyGrabs& grabs, KeyboardHold& hold,
                              const std::function<bool(unsigned)>& watches);

}  // namespace vel::platform
