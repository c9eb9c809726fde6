#pragma once

#include <X11/Xlib.h>

namespace vel::platform {

// Names the hot-key connection to the guardian (x11_unanswered_hotkeys.h) by a window of its own, never
// mapped: the X server cuts a connection by the id of any resource it made. Should this program leave a
// press of its hot keys unanswered, the guardian cuts that connection, and so frees the desktop's keyboard.
void nameHotkeyConnection(Display* display, Window root);

}  // namespace vel::platform
