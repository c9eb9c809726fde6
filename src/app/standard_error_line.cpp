#include "app/standard_error_line.h"

#include <cstdio>

namespace vel::player {

std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            inBreak = true;
            continue;
        }
        if (inBreak && !line.empty()) line += ' ';
        inBreak = false;
        line += c;
    }
    return line;
}

void sayOnStandardError(std::string_view text) {
    const std::string line = oneLine(text) + '\n';
    // One write under the stream's own lock: a line is never split by another thread's.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vel::player
