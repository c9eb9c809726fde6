#pragma once

#include <cstdint>

#include "engine/screen_source.h"
#include "engine/step_executor.h"
#include "macro/recorded_event.h"

namespace vel {

class Player;

// visionask, looking through `screen`.
void addAskAiExecutor(ExecutorTable& table, IScreenSource& screen);

// Shows the screen (or the step's region) to the AI-vision provider with the step's question and stores
// the answer in "var" and the points it picked as var.1.x, var.1.y, ... on the desktop. Without a
// provider (always in the player) the run ends with a refusal. False when the run must end.
// `retryBudgetMs` is how long failed questions are asked again; tests shorten it.
inline constexpr int32_t kAskAiRetryBudgetMs = 60000;
bool askAiStep(Player& player, IScreenSource& screen, const RecordedEvent& step,
               int32_t retryBudgetMs = kAskAiRetryBudgetMs);

}  // namespace vel
