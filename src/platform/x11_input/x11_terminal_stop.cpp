#include "platform/x11_input/x11_terminal_stop.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/x11_input/desktop_hand_back.h"
#include "platform/x11_input/desktop_ledger.h"

namespace vel::platform {

namespace {

// The eventfd of the connection that serves the terminal's stop; -1: none open.
std::atomic<int> jobStopFd{-1};

struct sigaction previousJobStop {};

void onJobStop(int) {
    const int fd = jobStopFd.load();
    if (fd < 0) {
        raise(SIGSTOP);  // no grabs to give back
        return;
    }
    const int savedErrno = errno;
    uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // EAGAIN: a stop is pending already.
    }
    errno = savedErrno;
}

}  // namespace

TerminalStop::TerminalStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TerminalStop::~TerminalStop() {
    if (taken_) giveBack();
    if (fd_ >= 0) ::close(fd_);
}

void TerminalStop::take() {
    if (fd_ < 0 || taken_) return;
    int none = -1;
    if (!jobStopFd.compare_exchange_strong(none, fd_)) return;
    uint64_t count = 0;
    if (read(fd_, &count, sizeof count) < 0) {
        // EAGAIN: no stop left over from an earlier connection, as it should be.
    }
    struct sigaction action {};
    action.sa_handler = onJobStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTSTP, &action, &previousJobStop) != 0 || previousJobStop.sa_handler == SIG_IGN) {
        sigaction(SIGTSTP, &previousJobStop, nullptr);
        jobStopFd.store(-1);
        return;
    }
    taken_ = true;
}

bool TerminalStop::arrived() {
    if (!taken_) return false;
    uint64_t count = 0;
    return read(fd_, &count, sizeof count) > 0;
}

bool TerminalStop::giveBack() {
    if (!taken_) return false;
    sigaction(SIGTSTP, &previousJobStop, nullptr);
    jobStopFd.store(-1);
    taken_ = false;
    uint64_t count = 0;
    return read(fd_, &count, sizeof count) > 0;
}

std::set<std::pair<unsigned, unsigned>> TerminalStop::stopHere(KeyGrabs& grabs, KeyboardHold& hold,
                                                               const std::function<void()>& answerPending) {
    grabs.letGoOfAll();
    answerPending();
    hold.endNow();
    // With its grabs gone the connection answers no press, and it need not: a press then freezes nothing. The
    // guardian must not take one for a press left unanswered, or its check of the keyboard (a grab of its own)
    // would send the focused window a focus-out and focus-in for nothing.
    const uint64_t hotkeyClient = desktopLedger().hotkeyClient();
    desktopLedger().noteHotkeyClient(0);
    // What the macro holds goes back too, once no keystroke and no server grab of ours is under way (a process
    // stopped inside a server grab freezes every client): the user's "fg" must not reach the terminal as
    // Ctrl+Shift+F.
    DesktopHandedBack handedBack;
    raise(SIGSTOP);
    // Continued: the macro's keys go down again, then the hot keys are taken again, and only then does the
    // injector go on (the destructor), so no keystroke of the macro goes out between.
    handedBack.takeBack();
    std::set<std::pair<unsigned, unsigned>> refused = grabs.takeAllAgain();
    if (hotkeyClient != 0) desktopLedger().noteHotkeyClient(hotkeyClient);
    return refused;
}

}  // namespace vel::platform
