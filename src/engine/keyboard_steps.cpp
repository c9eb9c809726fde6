// Key events, key presses with hold and repeat, and typed text.
#include "engine/keyboard_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/wait_slices.h"
#include "foundation/text.h"
#include "foundation/timing.h"

namespace vel {

namespace {

// Plays key events, key presses and typed text through the player. A key press takes its hold from
// holdSeconds and waits on the run's timeline, while typed text sleeps on the steady clock and
// applies the speed itself. A wait that ends early makes the step return false at once, but a
// pressed key is released first.
constexpr double kHumanHoldMinMs = 55.0;
constexpr double kHumanHoldMaxMs = 135.0;

// How long one press holds its key, in seconds.
double holdSeconds(Player& player, const RecordedEvent& step) {
    // With a hold range, dwell is scaled by a random factor: hmin 0.5, hmax 1.5 and dwell 100 hold
    // for 50 to 150 ms. The range wins over the jitter, and the jitter over humanize.
    if (step.hasHoldRange()) return player.randomUniform(step.hmin, step.hmax) * step.dwell / 1000.0;
    if (step.holdjit >= 1) return (step.dwell + player.randomUniform(0, step.holdjit)) / 1000.0;
    if (step.humanize) return player.randomUniform(kHumanHoldMinMs, kHumanHoldMaxMs) / 1000.0;
    return step.dwell / 1000.0;
}

bool keyEventStep(Player& player, RunState& run, const RecordedEvent& step) {
    player.keyEvents().keyEvent(step.key, step.type == EventType::KeyDown);
    return player.keyDelay(run, step);
}

bool keyPressStep(Player& player, RunState& run, const RecordedEvent& step) {
    // With times 0 or less and no duration the press repeats until a wait is cut short.
    const bool repeat = step.times != 1 || step.duration > 0;
    const int32_t count = std::max(step.times, 0);
    // The cap keeps the product in nanoseconds, at most 4e18, inside int64.
    const double durationMs = std::min(std::trunc(step.duration / run.speed), 4.0e12);
    const int64_t durationDeadlineNs =
        steadyNowNs() + (durationMs > 0 ? static_cast<int64_t>(durationMs) * engine::kNsPerMs : 0);
    for (int32_t presses = 0;; ++presses) {
        if (repeat) {
            if (count > 0 && presses >= count) return true;
            // Checked only between presses, so a hold that has begun is finished even past the
            // deadline.
            if (step.duration > 0 && steadyNowNs() >= durationDeadlineNs) {
                player.note("the repeat duration of the key press ran out");
                return true;
            }
        }
        player.keyEvents().keyEvent(step.key, true);
        const bool held = player.waitOnTimeline(run, holdSeconds(player, step));
        // Released also when a stop ended the hold: a key left down would keep typing into the desktop.
        player.keyEvents().keyEvent(step.key, false);
        if (!held) return false;
        if (!repeat) return player.keyDelay(run, step);
        // The last press of a series returns without a gap, and without the key delay that a
        // single press gets.
        if (count > 0 && presses + 1 == count) return true;
        double gapMs = step.clickjit > 0 ? step.clickgap + player.randomUniform(0, step.clickjit) : step.clickgap;
        if (!player.waitOnTimeline(run, std::max(gapMs, 0.0) / 1000.0)) return false;
    }
}

// Carriage-return line feed pairs become one line feed, and so does a lone carriage return.
std::string unifyLineBreaks(const std::string& text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A carriage return before a line feed is dropped, since the line feed itself is copied in
        // the next round.
        if (text[i] != '\r') out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
    }
    return out;
}

bool typeTextExecutor(Player& player, RunState& run, const RecordedEvent& step) {
    return typeTextStep(player, step, run.speed);
}

}  // namespace

bool typeTextStep(Player& player, const RecordedEvent& step, double speed) {
    std::string text = player.expandVariables(step.text);
    if (text.empty()) return true;
    text = unifyLineBreaks(text);
    input::IPlaybackBackend& backend = *player.backend();
    auto send = [&](const std::string& piece) {
        // A long text (characters off the keymap wait for borrowed keycodes) ends early at a stop.
        input::InputResult result = backend.typeTextWhile(piece, player.running);
        // The stop is tested before the result, so a text cut short by it is not reported as a
        // failure.
        if (!player.running.load()) return false;
        return result.ok() || player.fail("type_text: " + result.message);
    };
    if (!(step.percharms > 0)) return send(text);

    const double waitNs = step.percharms / 1000.0 / speed * 1e9;
    const int64_t perCharNs = waitNs > 0 ? static_cast<int64_t>(std::min(waitNs, 4.0e18)) : 0;
    // Split by code point, not by byte: a two-byte UTF-8 character must reach the backend in one
    // piece.
    for (char32_t codePoint : utf8ToUtf32(text)) {
        if (!player.running.load()) return false;
        if (!send(codePointToUtf8(codePoint))) return false;
        // Counted from now, so the time spent sending adds to the interval; the last character is
        // followed by a wait too.
        if (perCharNs > 0 && !sleepUntil(steadyNowNs() + perCharNs, player.running, engine::kWaitSliceMs)) return false;
    }
    return true;
}

void addKeyboardExecutors(ExecutorTable& table) {
    table.set(EventType::KeyDown, keyEventStep);
    table.set(EventType::KeyUp, keyEventStep);
    table.set(EventType::KeyPress, keyPressStep);
    table.set(EventType::TypeText, typeTextExecutor);
}

}  // namespace vel
