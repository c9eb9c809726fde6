#pragma once

#include <string_view>
#include <vector>

#include "platform/x11_input/input_injector.h"

namespace vel::input {

// The keystrokes that type a UTF-8 text: CR LF, a lone CR and a lone LF each become one Return, TAB becomes
// Tab, every other character (U+FFFD for a malformed sequence) is typed as itself. The text ends at its
// first zero byte. False, with no strokes, when nothing is left to type.
bool textStrokes(std::string_view utf8, std::vector<platform::TextStroke>& strokes);

}  // namespace vel::input
