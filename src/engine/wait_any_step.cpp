// The wait-any step: the first of several crops to show decides where the run goes on.
#include "engine/wait_any_step.h"

#include <cstddef>
#include <string>
#include <vector>

#include "engine/image_steps.h"
#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/screen_look.h"
#include "foundation/logger.h"
#include "foundation/timing.h"
#include "macro/crop_library.h"

namespace vel {

namespace {

// Goes into the log line only; the error stored for the run is the message without it.
constexpr const char* kGiveUpPrefix = "Wait-any step gave up: ";

// A crop resolved once, before the first look. The picture is borrowed from the crop library, so
// the library's entry has to stay in place until the step returns. Position in the list is both
// the priority and the index of the paired target.
struct Candidate {
    std::string name;  // as the macro asked for it, variables expanded
    const Crop* crop = nullptr;
};

bool hasPicture(const Crop& crop) {
    return crop.image.width >= 1 && crop.image.height >= 1 && !crop.image.pixels.empty();
}

}  // namespace

// Resolves all names first, then the deadline and region, then alternates looks and pauses until a
// crop is accepted, time runs out or the run stops. A stop returns false without reporting a
// not-found outcome.
bool waitAnyStep(Player& player, IScreenSource& screen, const RecordedEvent& step, double speed, bool* notFound,
                 std::string* label) {
    if (notFound != nullptr) *notFound = false;
    // A label left from an earlier step would otherwise send the run loop to the wrong place.
    if (label != nullptr) label->clear();
    // Records an empty, unfound match and reports the outcome. The run continues afterwards unless
    // the step has `abort` set.
    auto giveUp = [&](const std::string& message) {
        player.storeMatch(step.intovar, std::string(), false, Rect{});
        reportNotFound(player, notFound, kGiveUpPrefix, message);
        return !step.abort;
    };
    auto found = [&](size_t index, const std::string& name, const Rect& rect) {
        player.storeMatch(step.intovar, name, true, rect);
        log(LogLevel::Info, "Wait-any: found \"" + name + "\"");
        // There may be fewer targets than images; a crop without a partner leaves the label empty.
        if (label != nullptr && index < step.targets.size()) *label = step.targets[index];
        return true;
    };

    if (player.cropLibrary == nullptr) return giveUp("no crop library available");
    std::vector<Candidate> candidates;
    for (const std::string& entry : step.images) {
        std::string name = player.expandVariables(entry);
        const Crop* crop = player.cropLibrary->find(name);
        if (crop != nullptr && !hasPicture(*crop) && !crop->unreadable.empty()) {
            // No search ran, and none ever could in this program: the step fails rather than "not found".
            player.storeMatch(step.intovar, std::string(), false, Rect{});
            return player.fail(crop->unreadable);
        }
        // A single missing crop gives up the whole step, even if the others could be searched.
        if (crop == nullptr || !hasPicture(*crop)) return giveUp("no crop named \"" + name + "\"");
        candidates.push_back(Candidate{std::move(name), crop});
    }
    if (candidates.empty()) return giveUp("no crops to look for");

    // The timeout shrinks as speed grows: 10000 ms at speed 2 allows 5000 ms. Deadlines are tested
    // after a look, so even a timeout of 0 captures the screen once.
    int64_t stepDeadlineNs = scaledDeadlineNs(steadyNowNs(), step.timeout, speed);
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) {
        // The region has recorded the run's error already; this is no not-found outcome.
        player.storeMatch(step.intovar, std::string(), false, Rect{});
        return !step.abort;
    }

    // Once a lower-priority crop is held, only the crops before it are searched, until the settle time ends.
    size_t considered = candidates.size();
    int64_t settleDeadlineNs = steadyNowNs();
    bool holding = false;
    size_t heldIndex = 0;
    Rect heldRect;
    while (player.running.load()) {
        const vision::CaptureFrame frame = screen.capture(screenRequest(player));
        if (usableFrame(frame)) {
            // A hold may outlast the step's timeout. With the step due at 10000 ms and a hold
            // begun at 9900 ms for 500 ms, searches get until 10400 ms.
            int64_t searchDeadlineNs = holding && settleDeadlineNs > stepDeadlineNs ? settleDeadlineNs : stepDeadlineNs;
            const vision::MatchOptions options = matchOptions(player, step, &searchDeadlineNs);
            for (size_t i = 0; i < considered; ++i) {
                const Candidate& candidate = candidates[i];
                const vision::Match match = searchCrop(*candidate.crop, frame, region, options);
                if (!match.found) {
                    // A stop can arrive during a search, so a miss is checked against the run flag
                    // before the next crop is tried.
                    if (!player.running.load()) return false;
                    continue;
                }
                // Matches are relative to the frame; adding its origin gives screen coordinates. A
                // match at (40, 25) in a frame starting at (1920, 0) becomes (1960, 25).
                const Rect rect{match.x + frame.screenRect.x, match.y + frame.screenRect.y, candidate.crop->image.width,
                                candidate.crop->image.height};
                // Nothing outranks the first crop, so it is accepted at once. A settle time below
                // 1 accepts any crop the same way.
                if (i == 0 || step.settle < 1) return found(i, candidate.name, rect);
                // The settle clock starts with the first held crop; a better one found later
                // replaces it without extending the time.
                if (!holding) {
                    settleDeadlineNs = scaledDeadlineNs(steadyNowNs(), step.settle, speed);
                    log(LogLevel::Info, "Wait-any: holding \"" + candidate.name + "\" for " + decimalText(step.settle) +
                                            " ms in case an earlier crop shows");
                }
                holding = true;
                heldIndex = i;
                heldRect = rect;
                // Also ends this loop. Of three crops, finding index 2 leaves 0 and 1 for later
                // looks; finding 1 then leaves only 0.
                considered = i;
            }
        }
        const int64_t pausedNs = sitOutPause(player);
        // Paused time counts against neither deadline.
        stepDeadlineNs += pausedNs;
        settleDeadlineNs += pausedNs;
        if (!player.running.load()) return false;
        // While a crop is held the step can no longer time out. The held rectangle is returned as
        // it was last seen, without checking that the crop is still there.
        if (holding) {
            if (steadyNowNs() >= settleDeadlineNs) return found(heldIndex, candidates[heldIndex].name, heldRect);
        } else if (steadyNowNs() >= stepDeadlineNs) {
            break;
        }
        if (!pauseBetweenLooks(player)) return false;
    }
    // Separates a stop noticed by the loop condition from a timeout, which alone may give up.
    if (!player.running.load()) return false;

    std::string names;
    for (const Candidate& candidate : candidates) {
        if (!names.empty()) names += ", ";
        names += "\"" + candidate.name + "\"";
    }
    return giveUp("none of " + names + " appeared within " + decimalText(step.timeout) + " ms");
}

void addWaitAnyExecutor(ExecutorTable& table, IScreenSource& screen) {
    // The executor keeps only this pointer, so the screen must outlive the table and its copies.
    IScreenSource* source = &screen;
    table.set(EventType::WaitAny, [source](Player& player, RunState& run, const RecordedEvent& step) {
        return waitAnyStep(player, *source, step, run.speed, &run.notFound, &run.labelToJump);
    });
}

}  // namespace vel
