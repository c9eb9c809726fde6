/*
 * Creates a 1x1 InputOnly window, which draws nothing and stays unmapped, and records its id in
 * the desktop ledger.
 */
#include "platform/x11_input/x11_hotkey_client.h"

#include "platform/x11_input/desktop_ledger.h"

namespace vel::platform {

void nameHotkeyConnection(Display* display, Window root) {
    XSetWindowAttributes attributes{};
    const Window window =
        XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    desktopLedger().noteHotkeyClient(window);
}

}  // namespace vel::platform
