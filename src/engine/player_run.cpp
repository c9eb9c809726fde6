// The worker body: indexes, the pass loop, dispatch and the outcome of the waiting steps.
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "engine/flow_limits.h"
#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/wait_slices.h"
#include "foundation/logger.h"
#include "foundation/timing.h"

namespace vel {

namespace {

constexpr int64_t kPauseBetweenStepsUs = 20'000;

uint32_t currentThreadToken() {
    auto hash = static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    auto token = static_cast<uint32_t>(hash ^ (hash >> 32));
    return token == 0 ? 1 : token;
}

bool isWaitingStep(EventType type) {
    switch (type) {
    case EventType::WaitImage:
    case EventType::ClickImage:
    case EventType::WaitAny:
    case EventType::WaitColor:
    case EventType::ClickColor:
        return true;
    default:
        return false;
    }
}

// Steps that only steer the run or keep its books. Every other step touches the outside world (input,
// waits, the screen, processes, dialogs), which is what counts as progress for the jump guards.
bool isBookkeepingStep(EventType type) {
    switch (type) {
    case EventType::Goto:
    case EventType::LoopStart:
    case EventType::LoopEnd:
    case EventType::LoopBreak:
    case EventType::LoopContinue:
    case EventType::Comment:
    case EventType::Marker:
    case EventType::SetVar:
    case EventType::LogMessage:
        return true;
    default:
        return false;
    }
}

std::string searchedThing(const RunState& state, const RecordedEvent& step) {
    if (!state.searchedThing.empty()) return state.searchedThing;
    if (step.type != EventType::WaitAny) return step.image;
    std::string joined;
    for (size_t i = 0; i < step.images.size(); ++i) {
        if (i > 0) joined += "\" / \"";
        joined += step.images[i];
    }
    return joined;
}

}  // namespace

void Player::run(RunState state) {
    workerThreadId.store(currentThreadToken());
    if (!backend_->isOpen()) backend_->open();
    state.timelineDeadlineNs = steadyNowNs();
    state.indexes = buildRunIndexes(*state.recording);
    state.jumpCount = 0;

    while (true) {
        bool stopRun = !runPass(state);
        if (stopRun || !running.load()) break;
        int done = passesDone.fetch_add(1) + 1;
        if (state.repeat >= 1 && done >= state.repeat) break;
    }
    endRun();
}

// One pass over the steps; false when a step asked for the run to end.
bool Player::runPass(RunState& state) {
    const auto& steps = state.steps();
    const int count = static_cast<int>(steps.size());
    for (state.cursor = 0; state.cursor < count; ++state.cursor) {
        if (!running.load()) return true;
        if (paused.load()) {
            while (running.load()) {
                preciseSleep(kPauseBetweenStepsUs);
                if (!paused.load()) break;
            }
            if (!running.load()) return true;
        }
        currentStep.store(state.cursor);
        if (!dispatch(state, steps[static_cast<size_t>(state.cursor)])) return false;
    }
    return true;
}

bool Player::dispatch(RunState& state, const RecordedEvent& step) {
    if (!isBookkeepingStep(step.type)) state.jumpCount = 0;
    const bool waiting = isWaitingStep(step.type);
    // An error the run went on after (a waiting step whose region did not work out) stays the run's
    // error, so the outcome reports it; a later not-found that is handled puts it back in place of its own.
    std::optional<std::string> earlierError;
    if (waiting) {
        state.notFound = false;
        state.labelToJump.clear();
        state.searchedThing.clear();
        if (failed.load()) earlierError = lastError();
    }
    const auto index = static_cast<size_t>(step.type);
    const StepExecutor* executor = index < executors_.steps.size() ? &executors_.steps[index] : nullptr;
    bool result = executor != nullptr && *executor ? (*executor)(*this, state, step) : true;
    if (!waiting) return result;

    auto dropNotFoundError = [&] {
        if (earlierError) {
            restoreError(*earlierError);
        } else {
            clearError();
        }
    };
    if (state.notFound) {
        if (!step.target.empty()) {
            dropNotFoundError();
            log(LogLevel::Info,
                "Not found: \"" + searchedThing(state, step) + "\" not found, jumping to \"" + step.target + "\"");
            return jumpToLabel(state, step.target);
        }
        if (step.abort) return false;
        dropNotFoundError();
        return true;
    }
    if (!result) return false;
    if (!state.labelToJump.empty()) {
        log(LogLevel::Info, "Found a crop with a label, jumping to \"" + state.labelToJump + "\"");
        return jumpToLabel(state, state.labelToJump);
    }
    return true;
}

bool Player::jumpToLabel(RunState& state, const std::string& name) {
    int index = state.indexes.labelIndex(name);
    if (index < 0) {
        storeError("no step labeled \"" + name + "\" to jump to");
        log(LogLevel::Warn, "Jump to a missing label: " + name);
        return false;
    }
    if (++state.jumpCount > kJumpLimit) {
        storeError(kJumpGuardText);
        return false;
    }
    state.cursor = index - 1;
    return true;
}

void Player::endRun() {
    keys_->clear();
    backend_->releaseAll();
    currentStep.store(-1);
    paused.store(false);
    endedAtNs.store(steadyNowNs());
    active.store(false);
    workerThreadId.store(0);
    finished.store(true);
    log(LogLevel::Info, "Playback ended");
}

}  // namespace vel
