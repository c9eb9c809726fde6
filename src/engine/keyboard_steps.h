#pragma once

#include "engine/step_executor.h"

namespace vel {

class Player;

// keydown, keyup, keypress, typetext.
void addKeyboardExecutors(ExecutorTable& table);

// Types the step's "text" (variables expanded), whole or one character at a time with "percharms".
bool typeTextStep(Player& player, const RecordedEvent& step, double speed);

}  // namespace vel
