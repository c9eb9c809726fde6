#include "platform/processes/termination_signals.h"

#include <pthread.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "platform/system/platform_error.h"

namespace vel::platform {

namespace {

std::atomic<int> signalWriteFd{-1};
// The terminal that started the program closing (SIGHUP) and its quit key (SIGQUIT, which would otherwise
// also leave a core) end a run as Ctrl+C and a polite kill do.
constexpr std::array<int, 4> kWatchedSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kWatchedSignals.size()> previousActions{};

void restorePreviousActions(size_t count) {
    for (size_t i = 0; i < count; ++i) sigaction(kWatchedSignals[i], &previousActions[i], nullptr);
}

// Async-signal-safe: one write(2) of one byte, errno kept.
void onTerminationSignal(int signal) {
    int savedErrno = errno;
    int fd = signalWriteFd.load();
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signal);
        if (write(fd, &byte, 1) < 0) {
            // The pipe is full: earlier signals are still waiting to be handled.
        }
    }
    errno = savedErrno;
}

}  // namespace

TerminationWatcher::~TerminationWatcher() { stop(); }

bool TerminationWatcher::start(std::function<void(int)> onSignal, std::string& error) {
    if (started_) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = errnoMessage("pipe2", errno);
        return false;
    }
    readFd_ = fds[0];
    signalWriteFd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    size_t installed = 0;
    while (installed < kWatchedSignals.size() &&
           sigaction(kWatchedSignals[installed], &action, &previousActions[installed]) == 0)
        ++installed;
    if (installed < kWatchedSignals.size()) {
        error = errnoMessage("sigaction", errno);
        restorePreviousActions(installed);
        signalWriteFd.store(-1);
        close(fds[0]);
        close(fds[1]);
        readFd_ = -1;
        return false;
    }
    started_ = true;
    int readFd = readFd_;
    thread_ = std::thread([readFd, onSignal = std::move(onSignal)] {
        // Named so that a look at the process shows the signals are being watched.
        pthread_setname_np(pthread_self(), kTerminationThreadName);
        for (;;) {
            pollfd fd{readFd, POLLIN, 0};
            if (poll(&fd, 1, -1) < 0 && errno != EINTR) return;
            unsigned char byte = 0;
            while (read(readFd, &byte, 1) == 1) {
                if (byte == 0) return;  // stop() asks the thread to end
                if (onSignal) onSignal(byte);
            }
        }
    });
    return true;
}

void TerminationWatcher::stop() {
    if (!started_) return;
    restorePreviousActions(kWatchedSignals.size());
    int writeFd = signalWriteFd.exchange(-1);
    unsigned char stopByte = 0;
    if (write(writeFd, &stopByte, 1) < 0) {
        // A full pipe still wakes the thread, which then finds the stop byte later.
    }
    if (thread_.joinable()) thread_.join();
    close(writeFd);
    close(readFd_);
    readFd_ = -1;
    started_ = false;
}

}  // namespace vel::platform
