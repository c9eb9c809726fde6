/*
 * Measures the server's progress by counting: each mark() raises one count and each property
 * notification read back raises another, and the gap between them is the marks still under way.
 * The value written carries no meaning.
 */
#include "platform/x11_input/x11_server_progress.h"

#include <X11/Xatom.h>

namespace vel::platform {

ServerProgress::~ServerProgress() {
    if (window_ == 0) return;
    XDestroyWindow(display_, window_);
    // Notifications still on their way are dropped with the window; any already here go too.
    XEvent event;
    while (XCheckWindowEvent(display_, window_, PropertyChangeMask, &event)) {
    }
}

void ServerProgress::mark() {
    if (window_ == 0) {
        XSetWindowAttributes attributes{};
        // Selected at creation, so even the first mark's property change is reported.
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                CWEventMask, &attributes);
        property_ = XInternAtom(display_, "_VELMARON_PROGRESS", False);
    }
    const long count = static_cast<long>(++sent_);
    XChangeProperty(display_, window_, property_, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&count), 1);
}

void ServerProgress::awaitMarks(uint64_t behind) {
    XEvent event;
    while (back_ + behind < sent_ && XCheckWindowEvent(display_, window_, PropertyChangeMask, &event)) ++back_;
    // With 5 marks sent and `behind` 1, this blocks until 4 are back.
    while (back_ + behind < sent_) {
        XWindowEvent(display_, window_, PropertyChangeMask, &event);
        ++back_;
    }
}

}  // namespace vel::platform
