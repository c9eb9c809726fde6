#pragma once

#include <X11/Xlib.h>

namespace vel::platform {

// Sends one key event of this program's own input through XTest. Every press leaves through here, noted in
// the own-key ledger first, so that the hot-key connection knows it for ours when it comes back through a grab.
void sendOwnKey(Display* display, unsigned keycode, bool down);

// From a hot key's press to its release the X server sends every key event to the hot-key connection, so the
// focused window would see only half of a key sent meanwhile. Returns once no hot key holds the keyboard, or
// once the hold has lasted its limit.
void waitWhileHotKeyHeld(Display* display);

}  // namespace vel::platform
