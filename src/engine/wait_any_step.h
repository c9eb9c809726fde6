#pragma once

#include <string>

#include "engine/screen_source.h"
#include "engine/step_executor.h"
#include "macro/recorded_event.h"

namespace vel {

class Player;

// waitany, looking through `screen`.
void addWaitAnyExecutor(ExecutorTable& table, IScreenSource& screen);

// Waits for whichever crop of "images" shows first (earlier entries win over later ones found within the
// "settle" time), stores it in "intovar" and puts the paired "targets" entry into `*label` (may be null)
// for the run loop to jump to. False only when the run must end; `*notFound` (may be null) is set when the
// step gave up.
bool waitAnyStep(Player& player, IScreenSource& screen, const RecordedEvent& step, double speed, bool* notFound,
                 std::string* label);

}  // namespace vel
