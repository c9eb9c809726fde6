/*
 * Works out the part of the primary monitor that windows may use, from properties on the X11 root
 * window. The result starts as the monitor's own rectangle, which is also the answer whenever the
 * display, the property or the overlap is missing. The work area can span several monitors, so it
 * is cut down to the primary one.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/x11_screen/screen_grabber.h"
#include "platform/x11_screen/work_area.h"

namespace vel::platform {
namespace {

// A CARDINAL array property of the root window; empty when it is missing.
std::vector<long> cardinals(Display* display, Window root, const char* name) {
    std::vector<long> values;
    // True means look up only: a name that no client has registered gives 0 and is not created.
    const Atom property = XInternAtom(display, name, True);
    if (property == 0) return values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && format == 32) {
        // Format-32 properties arrive as longs, whatever the width of long.
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    // Xlib can hand back a buffer even when the format test fails, so the release stands outside
    // that branch.
    if (data != nullptr) XFree(data);
    return values;
}

}  // namespace

Rect intersectRects(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.w, b.x + b.w);
    const int bottom = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that merely touch count as apart: x 0 to 100 against x 100 to 200 gives right ==
    // left.
    if (right <= left || bottom <= top) return Rect{};
    return Rect{left, top, right - left, bottom - top};
}

Rect desktopWorkArea() {
    const Rect monitor = openX11ScreenGrabber()->primaryRect();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return monitor;
    const Window root = DefaultRootWindow(display);
    const std::vector<long> area = cardinals(display, root, "_NET_WORKAREA");
    const std::vector<long> current = cardinals(display, root, "_NET_CURRENT_DESKTOP");
    XCloseDisplay(display);
    size_t desktop = current.empty() ? 0 : static_cast<size_t>(std::max(0L, current[0]));
    if (area.size() < 4) return monitor;
    // Each desktop takes four values: desktop 2 needs 12, so a list of 8 falls back to desktop 0.
    if (area.size() < (desktop + 1) * 4) desktop = 0;
    const Rect work{static_cast<int32_t>(area[desktop * 4]), static_cast<int32_t>(area[desktop * 4 + 1]),
                    static_cast<int32_t>(area[desktop * 4 + 2]), static_cast<int32_t>(area[desktop * 4 + 3])};
    const Rect both = intersectRects(work, monitor);
    return both.w > 0 && both.h > 0 ? both : monitor;
}

}  // namespace vel::platform
