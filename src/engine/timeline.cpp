// Waits on the run's timeline and on absolute deadlines, and the steps that are only a wait.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/timeline_steps.h"
#include "engine/wait_slices.h"
#include "foundation/timing.h"

namespace vel {

namespace {

// Far beyond any real wait, yet small enough that adding it to a steady-clock time cannot overflow.
constexpr double kMaxWaitNs = 4.0e18;

int64_t addClamped(int64_t a, int64_t b) {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// Sleeps while the run is paused; returns the paused time in nanoseconds.
int64_t sitOutPause(const Player& player) {
    if (!player.paused.load()) return 0;
    const int64_t startNs = steadyNowNs();
    while (player.paused.load() && player.running.load()) preciseSleep(engine::kPausePollUs);
    return steadyNowNs() - startNs;
}

// Waits for `deadlineNs`, which grows by any paused time met on the way.
bool waitWithPause(const Player& player, int64_t& deadlineNs) {
    while (true) {
        const int64_t pausedNs = sitOutPause(player);
        if (!player.running.load()) return false;
        deadlineNs = addClamped(deadlineNs, pausedNs);
        const int64_t now = steadyNowNs();
        if (now >= deadlineNs) return player.running.load();
        const int64_t sliceNs = std::min<int64_t>(deadlineNs - now, engine::kWaitSliceMs * engine::kNsPerMs);
        if (!sleepUntil(now + sliceNs, player.running, engine::kWaitSliceMs)) return false;
    }
}

bool sleepStep(Player& player, RunState& run, const RecordedEvent& step) {
    double factor = step.hasSleepRange() ? player.randomUniform(step.smin, step.smax) : 1.0;
    return player.waitOnTimeline(run, step.s * factor);
}

}  // namespace

bool Player::waitOnTimeline(RunState& run, double seconds) {
    const double scaledNs = seconds / run.speed * 1e9;
    // NaN, zero and negative waits fall through here; the clamp keeps 1e300 s out of undefined behaviour.
    const int64_t lengthNs = scaledNs > 0 ? static_cast<int64_t>(std::min(scaledNs, kMaxWaitNs)) : 0;
    const int64_t now = steadyNowNs();
    if (lengthNs <= 0) {
        run.timelineDeadlineNs = std::max(run.timelineDeadlineNs, now);
        return running.load();
    }
    // The deadline moves by the length of the wait, not from now: time the steps took since the last
    // wait is absorbed, so a recorded rhythm survives slow injection.
    run.timelineDeadlineNs = std::max(addClamped(run.timelineDeadlineNs, lengthNs), now);
    return waitWithPause(*this, run.timelineDeadlineNs);
}

bool Player::waitUntil(int64_t deadlineNs) { return waitWithPause(*this, deadlineNs); }

bool Player::keyDelay(RunState& run, const RecordedEvent& step) {
    const bool keyStep =
        step.type == EventType::KeyDown || step.type == EventType::KeyUp || step.type == EventType::KeyPress;
    if (!keyStep || !(step.kdelay > 0)) return true;
    double factor = step.hasKeyDelayRange() ? randomUniform(step.kdmin, step.kdmax) : 1.0;
    return waitOnTimeline(run, step.kdelay * factor);
}

void addTimelineExecutors(ExecutorTable& table) { table.set(EventType::Sleep, sleepStep); }

}  // namespace vel
