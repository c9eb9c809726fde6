/*
 * Turns the arguments into four independent flags by comparing each whole argument with each
 * switch, so order and repeats do not matter.
 */
#include "app/command_line.h"

#include <string_view>

namespace vel::player {

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Shifts only A to Z, whatever the locale: 'S' gives 83 - 65 + 97 = 115, which is 's'.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

Switches parseSwitches(int argc, const char* const* argv) {
    Switches switches;
    for (int i = 1; i < argc; ++i) {
        // A string_view must not be made from a null pointer; the empty text matches no switch.
        std::string_view arg = argv[i] ? argv[i] : "";
        if (equalsIgnoringAsciiCase(arg, "--silent")) switches.silent = true;
        if (equalsIgnoringAsciiCase(arg, "--controls")) switches.controls = true;
        if (equalsIgnoringAsciiCase(arg, "--run")) switches.run = true;
        if (equalsIgnoringAsciiCase(arg, "--verbose")) switches.verbose = true;
    }
    return switches;
}

}  // namespace vel::player
