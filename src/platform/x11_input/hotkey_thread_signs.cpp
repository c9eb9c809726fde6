#include "platform/x11_input/hotkey_thread_signs.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace vel::platform {

namespace {

// Appends `value` in decimal at `at`; where the text goes on.
char* appendNumber(char* at, char* end, int value) { return std::to_chars(at, end, value).ptr; }

char* appendText(char* at, char* end, std::string_view text) {
    for (char c : text)
        if (at < end) *at++ = c;
    return at;
}

// The state letter of /proc/PID/stat (or of one thread, /proc/PID/task/TID/stat); 0 when it cannot be read.
char stateOf(int player, int thread) {
    char path[64];
    char* const end = path + sizeof path - 1;
    char* at = appendNumber(appendText(path, end, "/proc/"), end, player);
    if (thread > 0) at = appendNumber(appendText(at, end, "/task/"), end, thread);
    *appendText(at, end, "/stat") = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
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
