#include "platform/x11_display/x11_error_trap.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/x11_display/display_loss.h"

namespace vel::platform {

namespace {
thread_local X11ErrorTrap* currentTrap = nullptr;
std::atomic<unsigned> untrappedErrors{0};

// The requests of ignoreFailureOfLastRequest(), the latest few per thread: a connection is used by one thread at
// a time, and its errors come in on that thread. An entry outlives its connection, and the next connection opened
// may get the same address and count its requests from the start again: the request's kind must match too, or a
// refused grab at the same number on that new connection would pass for granted.
struct IgnoredRequest {
    Display* display = nullptr;
    unsigned long serial = 0;
    int requestCode = 0;
};
constexpr size_t kIgnoredKept = 8;
thread_local IgnoredRequest ignoredRequests[kIgnoredKept];
thread_local size_t nextIgnored = 0;

bool failureIgnored(Display* display, const XErrorEvent& error) {
    for (const IgnoredRequest& request : ignoredRequests)
        if (request.display == display && request.serial == error.serial && request.requestCode == error.request_code)
            return true;
    return false;
}
}  // namespace

void ignoreFailureOfLastRequest(Display* display, int requestCode) {
    ignoredRequests[nextIgnored] = {display, XNextRequest(display) - 1, requestCode};
    nextIgnored = (nextIgnored + 1) % kIgnoredKept;
}

int x11TrapHandler(Display* display, XErrorEvent* event) {
    if (failureIgnored(display, *event)) return 0;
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

namespace {

// Xlib calls this on the thread whose call found the connection broken, and ends the process with exit()
// should it return.
int x11ConnectionLost(Display*) { endForLostDisplay(); }

void onBrokenPipe(int) {}

// XCB writes to the server's socket without MSG_NOSIGNAL: a thread writing to a server that just died would
// end the process with SIGPIPE before any connection is found broken. A handler that does nothing turns the
// signal into the EPIPE the connection then reports; unlike ignoring it, the handler is not passed on to the
// programs a macro starts. A handler someone else chose stays.
void keepBrokenPipesFromEndingTheProcess() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = onBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

void prepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        reclaimXlibHandlers();
        keepBrokenPipesFromEndingTheProcess();
    });
}

void reclaimXlibHandlers() {
    XSetErrorHandler(x11TrapHandler);
    XSetIOErrorHandler(x11ConnectionLost);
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
