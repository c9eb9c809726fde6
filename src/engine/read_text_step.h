#pragma once

#include "engine/screen_source.h"
#include "engine/step_executor.h"

namespace vel {

class Player;
struct RecordedEvent;

// The read-text step: one capture, one read through the OCR layer, the text (optionally reshaped by text
// methods) into the step's variable. It never waits for text to appear.
bool readTextStep(Player& player, IScreenSource& screen, const RecordedEvent& step);

void addReadTextExecutor(ExecutorTable& table, IScreenSource& screen);

}  // namespace vel
