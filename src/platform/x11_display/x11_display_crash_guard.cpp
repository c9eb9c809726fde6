// Crashes that follow the loss of the display: the guard keeps a watch on the display (display_loss.h),
// whose questions are safe to ask in a signal handler.
#include <signal.h>
#include <time.h>

#include <atomic>

#include "platform/x11_display/display_loss.h"

namespace vel::platform {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};
// How long a crash waits for the watch to see a loss under way: a server that goes down closes its connections
// one after another, and the toolkit's may break, and the toolkit fall over, a moment before the watch's.
constexpr long kLossSettlesNs = 50'000'000;
constexpr long kLookAgainNs = 2'000'000;

std::atomic<bool> guarded{false};
// Kept for the rest of the process, never destroyed: the handler may run while the process exits.
std::atomic<const DisplayWatch*> watch{nullptr};
// A crash inside the judgement or the end below is a plain crash, never judged again.
thread_local bool judging = false;

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Async-signal-safe.
bool lossUnderWay(const DisplayWatch& watched) {
    const long long until = monotonicNs() + kLossSettlesNs;
    for (;;) {
        if (watched.gone() || watched.anotherConnectionClosed()) return true;
        if (monotonicNs() >= until) return false;
        const timespec pause{0, kLookAgainNs};
        nanosleep(&pause, nullptr);
    }
}

// With the default disposition back, the crash as it would have been: delivered at once (SA_NODEFER), or, where
// this thread blocks the signal, when the handler returns to the fault, which happens again.
void crashAsItWould(int signal) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

// The handler stays in place (no SA_RESETHAND), so that each thread that crashes meets it: any number may at
// once when their connections break together. The first to judge the display lost ends the process; the
// others wait in endForLostDisplay for that end.
void onCrash(int signal) {
    if (judging) return crashAsItWould(signal);
    judging = true;
    const DisplayWatch* watched = watch.load();
    if (watched != nullptr && lossUnderWay(*watched)) endForLostDisplay();
    crashAsItWould(signal);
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
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
    return true;
}

bool watchedDisplayGone() {
    const DisplayWatch* watched = watch.load();
    return watched != nullptr && watched->gone();
}

}  // namespace vel::platform
