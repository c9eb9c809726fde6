#include <X11/Xlib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/x11_display/display_loss.h"

namespace vel::platform {

namespace {

constexpr int kFarewellDeadlineUs = 500'000;

std::atomic<void (*)()> farewellOfLoss{nullptr};
std::atomic<int> exitCodeOfLoss{1};
std::atomic<bool> lossNoticed{false};
std::atomic<bool (*)()> connectionCut{nullptr};
std::atomic<void (*)()> farewellOfCut{nullptr};
std::atomic<int> exitCodeOfCut{0};
thread_local bool endingHere = false;

// Async-signal-safe: the farewell took too long (a lock held by a thread that waits on the dead server).
void onFarewellDeadline(int) { _exit(exitCodeOfLoss.load()); }

void armFarewellDeadline() {
    struct sigaction action {};
    action.sa_handler = onFarewellDeadline;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval deadline{};
    deadline.it_value.tv_usec = kFarewellDeadlineUs;
    setitimer(ITIMER_REAL, &deadline, nullptr);
}

}  // namespace

void setDisplayLossEnd(void (*farewell)(), int exitCode) {
    exitCodeOfLoss.store(exitCode);
    farewellOfLoss.store(farewell);
}

void setCutConnectionEnd(bool (*cut)(), void (*farewell)(), int exitCode) {
    exitCodeOfCut.store(exitCode);
    farewellOfCut.store(farewell);
    connectionCut.store(cut);
}

void endForLostDisplay() {
    if (lossNoticed.exchange(true)) {
        // The farewell itself reached a broken connection: nothing more to say.
        if (endingHere) _exit(exitCodeOfLoss.load());
        // Another thread is ending the process; this one must not go on with a connection that is gone.
        for (;;) pause();
    }
    endingHere = true;
    if (auto cut = connectionCut.load(); cut != nullptr && cut()) {
        exitCodeOfLoss.store(exitCodeOfCut.load());
        farewellOfLoss.store(farewellOfCut.load());
    }
    armFarewellDeadline();
    if (auto farewell = farewellOfLoss.load()) farewell();
    _exit(exitCodeOfLoss.load());
}

DisplayWatch::DisplayWatch() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    display_ = display;
    fd_ = ConnectionNumber(display);
}

DisplayWatch::~DisplayWatch() {
    // A connection to a server that is gone is only closed, never flushed: XCloseDisplay would write to it.
    if (display_ != nullptr && !gone()) XCloseDisplay(static_cast<Display*>(display_));
}

bool DisplayWatch::gone() const {
    if (fd_ < 0) return false;
    const int savedErrno = errno;
    char byte = 0;
    const ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    errno = savedErrno;
    return closed;
}

std::string displayName() {
    const char* name = XDisplayName(nullptr);
    return name != nullptr ? name : "";
}

bool displayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace vel::platform
