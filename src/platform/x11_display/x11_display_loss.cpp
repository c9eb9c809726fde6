#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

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

// The descriptors searched for the process's other connections to the watched server: X connections are made
// early in a process's life, and each look costs a system call in a crashing process.
constexpr int kDescriptorsSearched = 1024;

// Async-signal-safe: whether the other end of a connected socket has closed it. Peeking for end-of-file would
// not do: data the process has not read yet (an event every client gets, such as a changed keyboard mapping)
// comes first.
bool closedByItsPeer(int fd) {
    pollfd polled{fd, POLLRDHUP, 0};
    return poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A local socket's name without the abstract namespace's mark and trailing zeros: an X server listens at its
// name in both namespaces, and a client may reach it at either.
std::string_view localName(const sockaddr_storage& address, socklen_t length) {
    const auto& local = reinterpret_cast<const sockaddr_un&>(address);
    std::string_view name(local.sun_path, length - offsetof(sockaddr_un, sun_path));
    if (!name.empty() && name.front() == '\0') name.remove_prefix(1);
    while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    return name;
}

bool sameServer(const sockaddr_storage& a, socklen_t aLength, const sockaddr_storage& b, socklen_t bLength) {
    if (a.ss_family == AF_UNIX && b.ss_family == AF_UNIX && aLength > offsetof(sockaddr_un, sun_path) &&
        bLength > offsetof(sockaddr_un, sun_path))
        return localName(a, aLength) == localName(b, bLength);
    return aLength == bLength && memcmp(&a, &b, aLength) == 0;
}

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
    sockaddr_storage server{};
    socklen_t length = sizeof server;
    static_assert(sizeof server <= sizeof server_);
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&server), &length) == 0 && length <= sizeof server) {
        memcpy(server_, &server, length);
        serverLength_ = length;
    }
}

DisplayWatch::~DisplayWatch() {
    // A connection to a server that is gone is only closed, never flushed: XCloseDisplay would write to it.
    if (display_ != nullptr && !gone()) XCloseDisplay(static_cast<Display*>(display_));
}

bool DisplayWatch::gone() const {
    if (fd_ < 0) return false;
    const int savedErrno = errno;
    const bool closed = closedByItsPeer(fd_);
    errno = savedErrno;
    return closed;
}

bool DisplayWatch::anotherConnectionClosed() const {
    if (serverLength_ == 0) return false;
    sockaddr_storage server{};
    memcpy(&server, server_, serverLength_);
    const int savedErrno = errno;
    bool closed = false;
    for (int fd = 0; fd < kDescriptorsSearched && !closed; ++fd) {
        if (fd == fd_) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || length > sizeof peer) continue;
        closed = sameServer(peer, length, server, serverLength_) && closedByItsPeer(fd);
    }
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
