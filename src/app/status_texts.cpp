/*
 * Turns a run's numbers and outcome into short texts for the player window and keeps the stepper
 * values in range. The functions share no state and need no call order. A repeat of 0 stands for
 * no fixed count.
 */
#include "app/status_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/text.h"

namespace vel::player {

std::string speedText(double speed) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    // 2.00 loses both zeros, then its point, giving 2; 1.50 becomes 1.5.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text + "\u00D7";
}

std::string elapsedText(std::int64_t seconds) {
    if (seconds < 0) return "0:00";
    char buffer[64];
    const long long s = seconds;
    // 3725 seconds give 1:02:05, as 3725 / 60 is 62 and 62 % 60 is 2.
    if (s < 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buffer;
}

std::string scriptLineText(const std::vector<std::string>& scriptLines, int n) {
    // An n of 0 would pass the size test, then index before the first line.
    if (n < 1 || static_cast<size_t>(n) > scriptLines.size()) return "";
    const std::string& line = scriptLines[static_cast<size_t>(n) - 1];
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = line.find_last_not_of(" \t");
    return cutWithEllipsis(std::string_view(line).substr(first, last - first + 1), 40);
}

int steppedRepeat(int repeat, int step) {
    // Added as long long, so the sum cannot overflow int before it is clamped.
    const long long next = static_cast<long long>(repeat) + step;
    return static_cast<int>(std::clamp<long long>(next, 0, kMaxRepeat));
}

double steppedSpeed(double speed, int step) { return std::clamp(speed + 0.25 * step, 0.25, 10.0); }

std::string repeatText(int repeat) { return repeat == 0 ? "Until stopped" : std::to_string(repeat); }

RunEnd decideRunEnd(bool playerFailed, bool stoppedByUser, int runsDone, const std::string& error) {
    RunEnd end;
    // A user's stop outranks a failure, and the error text is then dropped.
    end.failed = playerFailed && !stoppedByUser;
    if (stoppedByUser)
        end.status = "Stopped after " + std::to_string(runsDone) + " run(s).";
    else if (end.failed)
        end.status = "Stopped: " + error;
    else
        end.status = "Finished " + std::to_string(runsDone) + " run(s).";
    return end;
}

std::string oneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        const bool lineBreak = c == '\r' || c == '\n';
        // Only the first break of a run adds a blank, also at the start or end of the text.
        if (lineBreak && !inBreak) line += ' ';
        if (!lineBreak) line += c;
        inBreak = lineBreak;
    }
    return line;
}

}  // namespace vel::player
