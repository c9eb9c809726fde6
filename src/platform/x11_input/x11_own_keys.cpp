#include "platform/x11_input/x11_own_keys.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>

#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/own_key_ledger.h"

namespace vel::platform {

uint64_t sendOwnKey(Display* display, unsigned keycode, bool down) {
    if (down) ownKeyLedger().notePress(keycode);
    desktopLedger().noteKey(keycode, down);
    const uint64_t sequence = ownKeyLedger().noteSent(keycode, down);
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    return sequence;
}

void noteOwnKeysSent(Display* display) {
    const auto window = static_cast<Window>(desktopLedger().hotkeyClient());
    if (window == 0) return;
    const uint64_t sequence = ownKeyLedger().sentSoFar();
    XEvent note{};
    note.xclient.type = ClientMessage;
    note.xclient.window = window;
    note.xclient.message_type = XA_INTEGER;
    note.xclient.format = 32;
    note.xclient.data.l[0] = kOwnKeysSentNote;
    note.xclient.data.l[1] = static_cast<long>(sequence & 0xFFFFFFFFu);
    note.xclient.data.l[2] = static_cast<long>(sequence >> 32);
    // With no event mask the server hands it to the window's own client, the hot-key connection. The window
    // goes with that connection, which the guardian may have ended meanwhile: then the note had no one to tell.
    XSendEvent(display, window, False, NoEventMask, &note);
    ignoreFailureOfLastRequest(display, X_SendEvent);
}

std::optional<uint64_t> ownKeysSentNote(const XClientMessageEvent& message) {
    if (message.message_type != XA_INTEGER || message.format != 32 || message.data.l[0] != kOwnKeysSentNote)
        return std::nullopt;
    return (static_cast<uint64_t>(message.data.l[2]) & 0xFFFFFFFFu) << 32 |
           (static_cast<uint64_t>(message.data.l[1]) & 0xFFFFFFFFu);
}

void awaitKeyboard(Display* display) {
    if (!ownKeyLedger().hotkeyHolds()) return;
    XSync(display, False);
    ownKeyLedger().awaitKeyboard();
}

}  // namespace vel::platform
