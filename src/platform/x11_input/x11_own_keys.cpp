#include "platform/x11_input/x11_own_keys.h"

#include <X11/extensions/XTest.h>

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

void awaitKeyboard(Display* display) {
    if (!ownKeyLedger().hotKeyHolds()) return;
    XSync(display, False);
    ownKeyLedger().awaitKeyboard();
}

}  // namespace vel::platform
