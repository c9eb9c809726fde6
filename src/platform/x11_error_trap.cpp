#include "platform/x11_error_trap.h"

#include <atomic>
#include <mutex>

namespace vel::platform {

namespace {
thread_local X11ErrorTrap* currentTrap = nullptr;
std::atomic<unsigned> untrappedErrors{0};
}  // namespace

int x11TrapHandler(Display* display, XErrorEvent* event) {
    for (X11ErrorTrap* trap = currentTrap; trap != nullptr; trap = trap->outer_) {
        if (trap->display_ == display) {
            if (trap->firstError_ == 0) trap->firstError_ = event->error_code;
            return 0;
        }
    }
    // Xlib's own handler would end the process over a request nobody checks; ignoring it is safer.
    untrappedErrors.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void prepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(x11TrapHandler);
    });
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(currentTrap) {
    prepareXlib();
    currentTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    // Requests sent after the last sync() may still fail: their errors must arrive while the trap listens.
    if (display_ != nullptr && XNextRequest(display_) != syncedBefore_) XSync(display_, False);
    currentTrap = outer_;
}

bool X11ErrorTrap::sync() {
    if (display_ != nullptr) {
        XSync(display_, False);
        syncedBefore_ = XNextRequest(display_);
    }
    return firstError_ == 0;
}

}  // namespace vel::platform
