#pragma once

#include <string>
#include <string_view>

namespace vel::player {

// Writes the text to standard error as one line: each run of line breaks inside it becomes one space, so a
// box's paragraphs read as one sentence in a terminal. A player started from a terminal says there what its
// boxes and log say; lines from different threads never interleave. Any thread.
void sayOnStandardError(std::string_view text);

// The text as sayOnStandardError writes it, without the final line feed.
std::string oneLine(std::string_view text);

}  // namespace vel::player
