// Crashes that follow the loss of the display. The guard keeps a connection of its own to the server, never
// used for a request: the server's end of it closes when the server goes, which the handler can see with one
// call that is safe in a signal handler. (Asking whether the display's address answers would not do: another
// server may have taken the same display number in the meantime.)
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "platform/display_loss.h"

namespace vel::platform {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

std::atomic<bool> guarded{false};
int watchedFd = -1;

// Whether the server closed the guard's connection: end-of-file or a reset where nothing was ever asked.
bool serverGone() {
    char byte = 0;
    const ssize_t got = recv(watchedFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void onCrash(int signal) {
    // The disposition is back to the default (SA_RESETHAND), so a crash inside the end below is a plain crash.
    const int savedErrno = errno;
    if (serverGone()) endForLostDisplay();
    errno = savedErrno;
    raise(signal);  // delivered at once (SA_NODEFER): the crash as it would have been
}

}  // namespace

void endCrashesOfALostDisplayAsItsLoss() {
    if (guarded.exchange(true)) return;
    // Kept open for the rest of the process; a display that cannot be reached leaves crashes as they are.
    Display* watch = XOpenDisplay(nullptr);
    if (watch == nullptr) return;
    watchedFd = ConnectionNumber(watch);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace vel::platform
