#pragma once

#include <string>

#include "engine/screen_source.h"
#include "engine/step_executor.h"
#include "macro/recorded_event.h"

namespace vel {

class Player;

// waitcolor, clickcolor and the colour condition of loop and if heads, all looking through `screen`.
void addColorExecutors(ExecutorTable& table, IScreenSource& screen);

// Waits until a patch of the step's colour band of at least "minarea" pixels shows, stores the patches
// (largest first) in "intovar" and, for clickcolor, clicks the largest one's centroid. False only when the
// run must end; `*notFound` (may be null) is set when the step gave up. `searched` (may be null) receives
// what the step looked for, for the run loop's log line.
bool runColorStep(Player& player, IScreenSource& screen, const RecordedEvent& step, double speed, bool* notFound,
                  std::string* searched);

// Whether a patch of the head's band of at least "minarea" pixels shows on one fresh capture. A head
// without a band is reported through `fail` and answers false.
bool colorOnScreen(Player& player, IScreenSource& screen, const RecordedEvent& step);

}  // namespace vel
