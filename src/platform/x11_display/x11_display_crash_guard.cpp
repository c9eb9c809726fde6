// Crashes that follow the loss of the display: the guard keeps a watch on the display (display_loss.h),
// whose question is safe to ask in a signal handler.
#include <signal.h>

#include <atomic>

#include "platform/x11_display/display_loss.h"

namespace vel::platform {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

std::atomic<bool> guarded{false};
// Kept for the rest of the process, never destroyed: the handler may run while the process exits.
std::atomic<const DisplayWatch*> watch{nullptr};

void onCrash(int signal) {
    // The disposition is back to the default (SA_RESETHAND), so a crash inside the end below is a plain crash.
    if (watchedDisplayGone()) endForLostDisplay();
    raise(signal);  // delivered at once (SA_NODEFER): the crash as it would have been
}

}  // namespace

bool endCrashesOfALostDisplayAsItsLoss() {
    if (guarded.exchange(true)) return watch.load() != nullptr;
    auto* made = new DisplayWatch;
    if (!made->opened()) {  // no display to watch: crashes stay crashes
        delete made;
        return false;
    }
    watch.store(made);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
    return true;
}

bool watchedDisplayGone() {
    const DisplayWatch* watched = watch.load();
    return watched != nullptr && watched->gone();
}

}  // namespace vel::platform
