#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "macro/recorded_event.h"

namespace vel {

// The steps as a readable listing: one line per step (a recorded mouse path takes one line per point
// plus two), sections as "with section(...):" blocks, blocks indented by 4 blanks per level. Lines are
// joined by "\n" and a non-empty listing ends with an empty line; no step text can add a line.
//
// When `lineMap` is given it receives one entry per step: the 1-based number of the line that shows the
// step (the first line of a mouse path), 0 for a loopend, which has no line. Pure and thread-safe.
std::string renderScript(const std::vector<RecordedEvent>& steps, std::vector<int32_t>* lineMap = nullptr);

inline std::string renderScript(const Recording& recording, std::vector<int32_t>* lineMap = nullptr) {
    return renderScript(recording.events, lineMap);
}

}  // namespace vel
