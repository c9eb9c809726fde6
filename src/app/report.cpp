#include "app/report.h"

#include <atomic>

#include "app/player_flags.h"
#include "app/standard_error_line.h"

namespace vel::player {

namespace {

// Cleared for good by a termination signal: the box open now closes, and no later one opens.
std::atomic<bool> reportBoxesMayShow{true};

void showBox(const std::string& text, platform::BoxIcon icon) {
    platform::showBox({kProductWord, text, icon, platform::BoxButtons::Ok}, &reportBoxesMayShow);
}

}  // namespace

void report(const std::string& text, platform::BoxIcon icon, LogLevel level) {
    log(level, text);
    sayOnStandardError(text);
    if (!verbose.load() && headless.load()) return;
    showBox(text, icon);
}

std::string quoted(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text += '"';
    text += name;
    text += '"';
    return text;
}

void showPlainBox(const std::string& text, platform::BoxIcon icon) {
    sayOnStandardError(text);
    showBox(text, icon);
}

void closeReportBoxes() { reportBoxesMayShow.store(false); }

}  // namespace vel::player
