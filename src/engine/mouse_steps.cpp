// The mouse steps, the human-like move and the click executor.
#include "engine/mouse_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>

#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/wait_slices.h"
#include "foundation/timing.h"

namespace vel {

namespace {

// A cursor this far from where the executor left it (squared pixels) means the user took the mouse.
constexpr int64_t kMovedAwaySquared = 576;
// The pause between the clicks of a double or triple click, divided by the speed: 25 ms at speed
// 2.
constexpr double kPairedClickGapMs = 50.0;
// Hold times of a human-like click when the step gives no jitter.
constexpr double kHumanHoldMinMs = 55.0;
constexpr double kHumanHoldMaxMs = 135.0;
// The human-like move: below this distance a single jump looks no less natural.
constexpr double kHumanMinDistance = 8.0;
constexpr double kHumanPixelsPerStep = 12.0;
constexpr int kHumanMinSteps = 6;
constexpr int kHumanMaxSteps = 60;
constexpr double kHumanBowShare = 0.06;
constexpr double kHumanBowMin = 2.0;
constexpr double kHumanBowMax = 22.0;
// One pause follows each point of the curve, so the longest move of 60 points spends 36 to 156 ms
// in pauses.
constexpr double kHumanPauseMinUs = 600.0;
constexpr double kHumanPauseMaxUs = 2600.0;

// Nearest integer, halves away from zero, kept inside int32.
int32_t roundToPixel(double value) {
    // Only NaN differs from itself; converting it to an integer would be undefined.
    if (!(value == value)) return 0;
    double rounded = std::round(value);
    // Clamped before the cast, because a double outside int32 has no defined conversion.
    rounded = std::clamp(rounded, static_cast<double>(std::numeric_limits<int32_t>::min()),
                         static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(rounded);
}

// Whole milliseconds of `ms` / `speed`, as nanoseconds; nothing for negative or NaN times.
int64_t scaledMsToNs(double ms, double speed) {
    double whole = std::trunc(ms / speed);
    // Written as a negated comparison so that NaN ends here as well. For a normal value, 125 ms at
    // speed 2 is 62.5, cut to 62 ms.
    if (!(whole > 0)) return 0;
    return static_cast<int64_t>(std::min(whole, 4.0e12)) * engine::kNsPerMs;
}

// Whole microseconds of `ms` / `speed`, as nanoseconds.
int64_t scaledMsToNsFine(double ms, double speed) {
    // Keeps fractions of a millisecond that scaledMsToNs would drop: 55.5 ms at speed 2 gives
    // 27750 microseconds, not 27 ms.
    double wholeUs = std::trunc(ms * 1000.0 / speed);
    if (!(wholeUs > 0)) return 0;
    return static_cast<int64_t>(std::min(wholeUs, 4.0e15)) * 1000;
}

uint8_t buttonOf(const RecordedEvent& step) { return static_cast<uint8_t>(step.btn); }

// Where a move starts from: the cursor, or the target itself when the backend cannot tell.
Point moveOrigin(Player& player, Point target) { return player.backend()->cursorPosition().value_or(target); }

void moveTo(Player& player, const RecordedEvent& step, Point target) {
    // If the cursor is unknown, the origin equals the target, and humanMove then makes one plain
    // jump.
    if (step.humanize) humanMove(player, moveOrigin(player, target), target);
    else player.backend()->moveAbsolute(target);
}

// The place of one action of the click executor.
Point actionPoint(Player& player, const RecordedEvent& step, Point anchor, Point given, bool wander, bool region) {
    Point p = given;
    // Wandering wins over the region and starts from the last action's place, so its offsets add
    // up to a random walk. Without it each action starts afresh from the given point or the
    // region.
    if (wander) {
        p = anchor;
        if (step.wanderx > 0) p.x += roundToPixel(player.randomUniform(-step.wanderx, step.wanderx));
        if (step.wandery > 0) p.y += roundToPixel(player.randomUniform(-step.wandery, step.wandery));
    } else if (region) {
        // With rx 100 and rw 50 this draws from 100 up to 150 and drops the fraction; the clamp
        // below keeps the result within 100 to 149 even after a spread.
        p.x = step.rx + static_cast<int32_t>(player.randomUniform(0, step.rw));
        p.y = step.ry + static_cast<int32_t>(player.randomUniform(0, step.rh));
    }
    if (step.spread > 0) {
        p.x += roundToPixel(player.randomUniform(-step.spread, step.spread));
        p.y += roundToPixel(player.randomUniform(-step.spread, step.spread));
    }
    if (region) {
        p.x = std::clamp(p.x, step.rx, step.rx + std::max(step.rw - 1, 0));
        p.y = std::clamp(p.y, step.ry, step.ry + std::max(step.rh - 1, 0));
    }
    return p;
}

// Jitter only lengthens the hold: dwell 80 with holdjit 40 gives 80 to 120 ms. It wins over
// humanize, which ignores dwell altogether.
double holdMs(Player& player, const RecordedEvent& step) {
    if (step.holdjit > 0) return step.dwell + player.randomUniform(0, step.holdjit);
    if (step.humanize) return player.randomUniform(kHumanHoldMinMs, kHumanHoldMaxMs);
    return step.dwell;
}

bool mouseMoveStep(Player& player, RunState& run, const RecordedEvent& step) {
    input::IPlaybackBackend& backend = *player.backend();
    // A recorded path replaces the target altogether, so rel and humanize have no effect on it.
    // Each point's time is waited after the move to it.
    if (!step.path.empty()) {
        for (const PathPoint& p : step.path) {
            backend.moveAbsolute({p.x, p.y});
            if (!player.waitOnTimeline(run, p.t)) return false;
        }
        return true;
    }
    bool ok = true;
    Point target = player.stepPoint(step, ok);
    if (!ok) return false;
    std::optional<Point> cursor = backend.cursorPosition();
    // The step's point is an offset here: a cursor at 400, 300 and a step of 10, -20 lead to 410,
    // 280.
    if (step.rel) {
        if (!cursor) return player.fail("a relative move needs the cursor position, and this backend cannot report it");
        target.x += cursor->x;
        target.y += cursor->y;
    }
    if (step.humanize) humanMove(player, cursor.value_or(target), target);
    else backend.moveAbsolute(target);
    return true;
}

bool mouseDownStep(Player& player, RunState& run, const RecordedEvent& step) {
    if (!step.atcursor) {
        bool ok = true;
        Point target = player.stepPoint(step, ok);
        if (!ok) return false;
        player.backend()->moveAbsolute(target);
        // A stop during this wait returns before the press, so no button is left down.
        if (step.pre > 0 && !player.waitOnTimeline(run, step.pre / 1000.0)) return false;
    }
    player.backend()->mouseButton(buttonOf(step), true);
    return true;
}

bool mouseUpStep(Player& player, RunState&, const RecordedEvent& step) {
    if (!step.atcursor) {
        bool ok = true;
        Point target = player.stepPoint(step, ok);
        if (!ok) return false;
        player.backend()->moveAbsolute(target);
    }
    player.backend()->mouseButton(buttonOf(step), false);
    return true;
}

bool mouseWheelStep(Player& player, RunState&, const RecordedEvent& step) {
    bool ok = true;
    Point target = player.stepPoint(step, ok);
    if (!ok) return false;
    player.backend()->moveAbsolute(target);
    player.backend()->wheel(step.wheel);
    return true;
}

bool clickStep(Player& player, RunState& run, const RecordedEvent& step) {
    // A null point tells clickRepeated to click wherever the cursor is: it neither moves the
    // cursor nor watches it.
    if (step.atcursor) return clickRepeated(player, step, run.speed, nullptr);
    bool ok = true;
    Point target = player.stepPoint(step, ok);
    if (!ok) return false;
    moveTo(player, step, target);
    if (step.pre >= 1 && !player.waitOnTimeline(run, step.pre / 1000.0)) return false;
    return clickRepeated(player, step, run.speed, &target);
}

}  // namespace

// Walks a slightly bowed curve with eased speed and random pauses, then lands exactly on `to`. A
// stop leaves the cursor somewhere along the curve, so callers must check the running flag before
// they press.
void humanMove(Player& player, Point from, Point to) {
    input::IPlaybackBackend& backend = *player.backend();
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (distance < kHumanMinDistance) {
        backend.moveAbsolute(to);
        return;
    }
    // One point per 12 pixels, within limits: 300 pixels give 25 points, 60 pixels give 6 rather
    // than 5, and 1000 pixels give 60 rather than 83.
    const int steps = static_cast<int>(std::clamp(std::trunc(distance / kHumanPixelsPerStep),
                                                  static_cast<double>(kHumanMinSteps),
                                                  static_cast<double>(kHumanMaxSteps)));
    // The bow is 18 pixels for a distance of 300, at least 2 for short moves and at most 22 for
    // long ones; a random sign picks the side.
    double bow = std::clamp(distance * kHumanBowShare, kHumanBowMin, kHumanBowMax);
    if (!(player.randomUniform(-1, 1) >= 0)) bow = -bow;
    // The unit vector at right angles to the move. The early return for short distances also rules
    // out a division by zero here.
    const double normalX = -dy / distance;
    const double normalY = dx / distance;
    for (int i = 1; i <= steps; ++i) {
        if (!player.running.load()) return;
        const double t = static_cast<double>(i) / steps;
        // Slow at both ends and fast in the middle: t 0.25 gives 0.125, 0.5 gives 0.5 and 0.75
        // gives 0.875.
        const double eased = t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
        // The sine is zero at both ends and largest halfway, so the curve leaves and rejoins the
        // straight line.
        const double offset = std::sin(eased * std::numbers::pi) * bow;
        backend.moveAbsolute({roundToPixel(from.x + eased * dx + offset * normalX),
                              roundToPixel(from.y + eased * dy + offset * normalY)});
        preciseSleep(static_cast<int64_t>(player.randomUniform(kHumanPauseMinUs, kHumanPauseMaxUs)));
    }
    backend.moveAbsolute(to);
}

// Repeats one action, a single, double or triple click, until the count or the duration is
// reached, which returns true. A stop or a cursor taken by the user returns false. With times 0 or
// less there is no limit by count.
bool clickRepeated(Player& player, const RecordedEvent& step, double speed, const Point* point) {
    input::IPlaybackBackend& backend = *player.backend();
    // The floor keeps a zero or negative speed out of the divisions below.
    const double sp = std::max(speed, 0.01);
    const int32_t limit = std::max(step.times, 0);
    const int32_t clicks = std::clamp(step.kind, 1, 3);
    const bool wander = step.wanderx > 0 || step.wandery > 0;
    const bool region = step.rw > 0 && step.rh > 0;
    const bool moveEach = point != nullptr && (step.spread > 0 || wander || region);
    const bool watch = point != nullptr && step.stopmoved;
    // Fixed once at the start, so time spent paused counts against the duration. Without a
    // duration it equals the start time and is not used.
    const int64_t durationDeadlineNs = steadyNowNs() + scaledMsToNs(step.duration, sp);
    const Point given = point != nullptr ? *point : Point{0, 0};
    // Where the cursor was last sent: the reference for the moved-away check and the start of the
    // next wandering step.
    Point anchor = given;

    for (int32_t actions = 0;; ++actions) {
        if (limit > 0 && actions >= limit) return true;
        while (player.paused.load() && player.running.load()) preciseSleep(engine::kPausePollUs);
        if (!player.running.load()) return false;
        if (step.duration > 0 && steadyNowNs() >= durationDeadlineNs) {
            player.note("the repeat duration of the click ran out");
            return true;
        }
        if (watch) {
            if (std::optional<Point> cursor = backend.cursorPosition()) {
                const int64_t mx = static_cast<int64_t>(cursor->x) - anchor.x;
                const int64_t my = static_cast<int64_t>(cursor->y) - anchor.y;
                // 576 is 24 squared, and the comparison is strict: 24 pixels away still counts as
                // in place, 25 stops the clicks. When the cursor cannot be read, the check is
                // skipped.
                if (mx * mx + my * my > kMovedAwaySquared) {
                    player.note("the mouse was moved away from the clicks, so they stopped");
                    return false;
                }
            }
        }
        if (moveEach) {
            Point p = actionPoint(player, step, anchor, given, wander, region);
            moveTo(player, step, p);
            // Must follow each move, or the next round would take the executor's own move for the
            // user's.
            anchor = p;
        }
        for (int32_t c = 1; c <= clicks; ++c) {
            // Also catches a stop that cut a human-like move short, before anything is pressed at
            // the wrong place.
            if (!player.running.load()) return false;
            backend.mouseButton(buttonOf(step), true);
            const int64_t holdNs = scaledMsToNsFine(holdMs(player, step), sp);
            const bool held = sleepUntil(steadyNowNs() + holdNs, player.running, engine::kWaitSliceMs);
            // The button goes up even when a stop cut the hold short: a button left down would drag.
            backend.mouseButton(buttonOf(step), false);
            if (!held) return false;
            if (c < clicks && !player.waitUntil(steadyNowNs() + scaledMsToNs(kPairedClickGapMs, sp))) return false;
        }
        if (limit > 0 && actions + 1 == limit) return true;
        double gapMs = step.clickjit > 0 ? step.clickgap + player.randomUniform(0, step.clickjit) : step.clickgap;
        gapMs = std::max(gapMs, 0.0) / sp;
        int64_t gapDeadlineNs = steadyNowNs() + static_cast<int64_t>(std::min(std::trunc(gapMs * 1000), 4.0e15)) * 1000;
        // The gap is cut at the end of the duration, so the next round ends the step on time
        // instead of waiting out a long gap.
        if (step.duration > 0) gapDeadlineNs = std::min(gapDeadlineNs, durationDeadlineNs);
        if (gapMs > 0 && !player.waitUntil(gapDeadlineNs)) return false;
    }
}

bool moveAndClick(Player& player, const RecordedEvent& step, double speed, Point point) {
    moveTo(player, step, point);
    if (step.pre > 0) {
        // Pause is not honoured here: this wait belongs to a screen step that already found its target.
        const int64_t deadlineNs = steadyNowNs() + scaledMsToNs(step.pre, std::max(speed, 0.01));
        if (!sleepUntil(deadlineNs, player.running, engine::kWaitSliceMs)) return false;
    }
    // clickRepeated may move again at once when spread, wandering or a region is set, with this
    // point as its starting place.
    return clickRepeated(player, step, speed, &point);
}

// ClickImage is registered with the image steps instead and reaches the same click loop through
// moveAndClick.
void addMouseExecutors(ExecutorTable& table) {
    table.set(EventType::MouseMove, mouseMoveStep);
    table.set(EventType::MouseDown, mouseDownStep);
    table.set(EventType::MouseUp, mouseUpStep);
    table.set(EventType::MouseWheel, mouseWheelStep);
    table.set(EventType::Click, clickStep);
}

}  // namespace vel
