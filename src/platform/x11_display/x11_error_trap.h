#pragma once

#include <X11/Xlib.h>

namespace vel::platform {

// Catches the X protocol errors of one connection while it lives, so a refused request becomes a result
// instead of Xlib's default handler ending the process. Xlib reports an error on the thread that reads
// the reply, which is the thread calling sync() here: every connection of ours is used by one thread at a
// time, so the trap is per thread. Traps nest; errors outside any trap are counted and otherwise ignored.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far (XSync); true when none of the
    // requests sent while the trap lives failed.
    bool sync();
    // The error code of the first failed request (BadAccess, BadValue...), 0 when none failed.
    int firstError() const { return firstError_; }

private:
    friend int x11TrapHandler(Display*, XErrorEvent*);

    Display* display_;
    X11ErrorTrap* outer_;
    int firstError_ = 0;
    unsigned long syncedBefore_ = 0;  // the request number that follows the last sync()
};

// A request just sent (its number XNextRequest() - 1, its kind `requestCode`, e.g. X_SendEvent) whose failure
// means nothing to anyone: a note to a window that may be gone. Its error, should one come, is dropped rather than
// failing the trap it arrives under.
void ignoreFailureOfLastRequest(Display* display, int requestCode);

// Installs the process-wide handlers (once): the one the traps rely on, and the end of the program when a
// connection breaks (display_loss.h); and makes Xlib thread-aware. Call before the first connection is opened.
void prepareXlib();

}  // namespace vel::platform
