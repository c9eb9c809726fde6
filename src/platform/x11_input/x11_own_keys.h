#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace vel::platform {

// Sends one key event of this program's own input through XTest. Every press leaves through here, noted in
// the own-key ledger first, so that the hot-key connection knows it for ours when it comes back through a grab.
// Returns the event's number in the ledger's sequence of everything sent.
uint64_t sendOwnKey(Display* display, unsigned keycode, bool down);

// From a hot key's press to its release the hot-key connection holds the keyboard, so the focused window would
// see only half of a key sent meanwhile: key events of this program's own input wait until no hot key holds it
// (or the hold has reached its limit). A long sender calls this between keystrokes, after a sync, when
// ownKeyLedger().hotKeyHolds().
void awaitKeyboard(Display* display);

}  // namespace vel::platform
