#pragma once

#include <string>

#include "macro/recorded_event.h"

namespace vel {

// The header line of a block (a loopstart step), without indentation: "repeat(5):", "if count > 3:",
// "else:", "if_image(\"ok\", confidence=0.9):" and the like. Always a single line.
std::string renderLoopHeader(const RecordedEvent& step);

}  // namespace vel
