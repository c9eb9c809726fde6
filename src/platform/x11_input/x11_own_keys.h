#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace vel::platform {

// Sends one key event of this program's own input through XTest. Every press leaves through here, noted in
// the own-key ledger first, so that the hot-key connection knows it for ours when it comes back through a grab.
// Returns the event's number in the ledger's sequence of everything sent.
uint64_t sendOwnKey(Display* display, unsigned keycode, bool down);

// Tells the hot-key connection how far this program's key events have gone, in the X server's own order of
// events: the note reaches it behind every key event sent before it, so a hot key's press that comes after
// the note came after those key events too, and the hold it begins cannot have taken any of them. Without
// notes a hold would have to weigh every recent key event of ours against those it took, and a user's
// keystroke that repeats one of ours would pass for ours. Sent only, not flushed; the caller syncs or flushes.
void noteOwnKeysSent(Display* display);
// The sequence number a note of noteOwnKeysSent() carries; nothing when the message is no such note.
std::optional<uint64_t> ownKeysSentNote(const XClientMessageEvent& message);
constexpr long kOwnKeysSentNote = 0x56454c53;  // "VELS"

// From a hot key's press to its release the hot-key connection holds the keyboard, so the focused window would
// see only half of a key sent meanwhile: key events of this program's own input wait until no hot key holds it
// (or the hold has reached its limit). A long sender calls this between keystrokes, after a sync, when
// ownKeyLedger().hotkeyHolds().
void awaitKeyboard(Display* display);

}  // namespace vel::platform
