#include "app/report.h"

#include "app/player_flags.h"

namespace vel::player {

void report(const std::string& text, platform::BoxIcon icon, LogLevel level) {
    log(level, text);
    if (!verbose.load() && headless.load()) return;
    showPlainBox(text, icon);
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
    platform::showBox({kProductWord, text, icon, platform::BoxButtons::Ok}, nullptr);
}

}  // namespace vel::player
