#pragma once

#include "platform/x11_screen/desktop_geometry.h"

namespace vel::platform {

// Where a window of ours may be placed: the window manager's work area (EWMH _NET_WORKAREA of the current
// desktop, which leaves out panels and docks) within the primary monitor. Without a window manager, the
// primary monitor (RandR), else the whole root window. Empty without a display. Any thread; opens a
// connection of its own.
Rect desktopWorkArea();

// The intersection of two rectangles; empty (w and h 0) when they do not overlap.
Rect intersectRects(const Rect& a, const Rect& b);

}  // namespace vel::platform
