// Crashes that follow the loss of the display. Everything the handler needs is worked out when the guard is
// set up, so that the handler itself makes only calls that are safe in a signal handler (socket, connect,
// close) before it hands over to the end for a lost display.
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/display_loss.h"

namespace vel::platform {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

// The addresses an X server of this display listens on: for a local display its socket in the file system
// and the same name in the abstract namespace, otherwise the TCP port 6000 + its number.
struct ServerAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};
ServerAddress serverAddresses[2];
int serverAddressCount = 0;
std::atomic<bool> guarded{false};

bool parseDisplay(const std::string& name, std::string& host, int& number) {
    std::string rest = name;
    if (const auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(slash + 1);  // protocol
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    host = rest.substr(0, colon);
    number = 0;
    std::size_t digits = 0;
    for (std::size_t i = colon + 1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && digits < 6; ++i, ++digits)
        number = number * 10 + (rest[i] - '0');
    return digits > 0;
}

void addLocalAddress(const std::string& path, bool abstract) {
    ServerAddress& entry = serverAddresses[serverAddressCount++];
    auto* local = reinterpret_cast<sockaddr_un*>(&entry.address);
    local->sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(local->sun_path + offset, path.data(), path.size());
    entry.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
}

bool findServerAddresses() {
    std::string host;
    int number = 0;
    if (!parseDisplay(displayName(), host, number)) return false;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        addLocalAddress(path, false);
        addLocalAddress(path, true);
        return true;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0 || found == nullptr)
        return false;
    std::memcpy(&serverAddresses[0].address, found->ai_addr, found->ai_addrlen);
    serverAddresses[0].length = found->ai_addrlen;
    serverAddressCount = 1;
    freeaddrinfo(found);
    return true;
}

bool serverAnswers() {
    for (int i = 0; i < serverAddressCount; ++i) {
        const int fd = socket(serverAddresses[i].address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;  // cannot tell: leave the crash alone
        const bool connected =
            connect(fd, reinterpret_cast<const sockaddr*>(&serverAddresses[i].address), serverAddresses[i].length) == 0;
        close(fd);
        if (connected) return true;
    }
    return false;
}

void onCrash(int signal) {
    // The disposition is back to the default (SA_RESETHAND), so a crash inside the end below is a plain crash.
    if (!serverAnswers()) endForLostDisplay();
    raise(signal);  // delivered at once (SA_NODEFER): the crash as it would have been
}

}  // namespace

void endCrashesOfALostDisplayAsItsLoss() {
    if (guarded.exchange(true)) return;
    if (!findServerAddresses()) return;  // no display to watch: crashes stay crashes
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace vel::platform
