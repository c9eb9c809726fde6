#include <X11/Xlib.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "platform/display_loss.h"

namespace vel::platform {

namespace {

constexpr int kFarewellDeadlineUs = 500'000;

std::atomic<void (*)()> farewellOfLoss{nullptr};
std::atomic<int> exitCodeOfLoss{1};
std::atomic<bool> lossNoticed{false};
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

void endForLostDisplay() {
    if (lossNoticed.exchange(true)) {
        // The farewell itself reached a broken connection: nothing more to say.
        if (endingHere) _exit(exitCodeOfLoss.load());
        // Another thread is ending the process; this one must not go on with a connection that is gone.
        for (;;) pause();
    }
    endingHere = true;
    armFarewellDeadline();
    if (auto farewell = farewellOfLoss.load()) farewell();
    _exit(exitCodeOfLoss.load());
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
