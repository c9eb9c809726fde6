#pragma once

// Windows that tests show on their private X server, and clicks on them. Xlib's macros (None, Bool, Status) clash with
// GoogleTest: include this header after it.

#include <cstdint>
#include <vector>

#include "foundation/image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vel::test {

// A window at a fixed place (no window manager moves it), filled with `colour` (0x00RRGGBB), reporting the
// button presses it receives; left unmapped.
inline Window makeTestWindow(Display* display, int x, int y, int width, int height, unsigned long colour) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    attributes.event_mask = ButtonPressMask;
    return XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
}

// Makes `picture` the background of `window`; the caller frees the returned pixmap.
inline Pixmap paintPicture(Display* display, Window window, const Image& picture) {
    std::vector<uint32_t> pixels(picture.pixels.begin(), picture.pixels.end());
    for (uint32_t& pixel : pixels) pixel &= 0x00FFFFFFu;
    const int screen = DefaultScreen(display);
    const auto width = static_cast<unsigned>(picture.width);
    const auto height = static_cast<unsigned>(picture.height);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    const Pixmap pixmap = XCreatePixmap(display, window, width, height, 24);
    XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, window, pixmap);
    return pixmap;
}

// Maps the window above the others, or unmaps it, and waits until the server has done so.
inline void showWindow(Display* display, Window window, bool shown) {
    if (shown)
        XMapRaised(display, window);
    else
        XUnmapWindow(display, window);
    XSync(display, False);
}

// A left click at a screen point, through the XTest extension as a user's click would arrive.
inline void clickAt(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}

}  // namespace vel::test
