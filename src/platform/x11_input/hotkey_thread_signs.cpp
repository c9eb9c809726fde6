#include "platform/x11_input/hotkey_thread_signs.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

namespace vel::platform {

namespace {

// The state letter of /proc/PID/stat (or of one thread, /proc/PID/task/TID/stat); 0 when it cannot be read.
char stateOf(int player, int thread) {
    char number[16];
    std::string path = "/proc/";
    path.append(number, std::to_chars(number, number + sizeof number, player).ptr);
    if (thread > 0) {
        path += "/task/";
        path.append(number, std::to_chars(number, number + sizeof number, thread).ptr);
    }
    path += "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 0) return 0;
    // "pid (name) S ...": the name may hold spaces and parentheses, so the state follows the last ")".
    const std::string_view stat(text, static_cast<size_t>(got));
    const size_t close = stat.rfind(')');
    return close != std::string_view::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

}  // namespace

bool HotkeyThreadSigns::cannotAnswer(int player, const LedgerPage& page, int64_t now) {
    const int64_t beat = page.hotkeyBeatNs.load(std::memory_order_relaxed);
    if (beat != 0 && now - beat >= kSilentLimitNs) return true;
    // 'T': stopped by a signal; 't': stopped by its tracer (a debugger).
    const char state = stateOf(player, page.hotkeyThread.load(std::memory_order_relaxed));
    return state == 'T' || state == 't';
}

}  // namespace vel::platform
