#pragma once

#include <array>
#include <functional>

#include "macro/recorded_event.h"

namespace vel {

class Player;
struct RunState;

// Runs one step. Returns false only when the run must end (an error stored through `Player::fail`, a
// guard, or an early end that a note explains).
using StepExecutor = std::function<bool(Player&, RunState&, const RecordedEvent&)>;

// Answers a loop or if head's screen condition (image or colour). Errors go through `Player::fail` and
// the answer is then false; the run loop ends the run because `failed` is set.
using ScreenCondition = std::function<bool(Player&, RunState&, const RecordedEvent&)>;

// One executor per step kind; an empty entry does nothing. Executor families live one per file and add
// themselves in `defaultExecutors`.
struct ExecutorTable {
    std::array<StepExecutor, kEventTypeCount> steps;
    ScreenCondition imageCondition;
    ScreenCondition colorCondition;

    void set(EventType type, StepExecutor executor) { steps[static_cast<size_t>(type)] = std::move(executor); }
};

ExecutorTable defaultExecutors();

}  // namespace vel
