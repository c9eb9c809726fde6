#pragma once

#include <string>

#include "macro/recorded_event.h"

namespace vel {

// One step's listing line without indentation: a call such as click(640, 480, button="left"), or an
// assignment such as found = wait_for("button", confidence=0.8, timeout_ms=5000) when the step stores
// its result in a plainly named variable and has no label. Always a single line.
//
// Meant for every step except a loopstart, loopend, comment or a mousemove with path points, which
// renderScript lays out itself; for those it still returns something sensible (the block header, "",
// the comment line, the move_to form).
std::string renderStep(const RecordedEvent& step);

}  // namespace vel
