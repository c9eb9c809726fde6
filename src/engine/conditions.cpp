// The conditions of loop and if heads.
#include "engine/expr/conditions.h"

#include "engine/player.h"
#include "engine/run_state.h"
#include "foundation/logger.h"

namespace vel {

bool Player::valueCondition(const RecordedEvent& step, bool& holds) {
    std::string error;
    bool result = false;
    auto resolver = [this](std::string_view text) { return expandVariables(text); };
    if (!expr::evaluateCondition(step.text, resolver, result, error)) {
        storeError("condition \"" + step.text + "\": " + error);
        log(LogLevel::Warn, "Condition failed: \"" + step.text + "\": " + error);
        return false;
    }
    holds = result;
    return true;
}

// A look at the screen is outside work: a loop that polls the screen until something shows is waiting,
// not spinning, so it restarts the jump guard's count.
bool Player::imageCondition(RunState& run, const RecordedEvent& step) {
    run.jumpCount = 0;
    return executors_.imageCondition ? executors_.imageCondition(*this, run, step) : false;
}

bool Player::colorCondition(RunState& run, const RecordedEvent& step) {
    run.jumpCount = 0;
    return executors_.colorCondition ? executors_.colorCondition(*this, run, step) : false;
}

}  // namespace vel
