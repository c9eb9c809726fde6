// The colour steps: wait for a patch of a colour band on the screen, store the patches, click the largest.
#include "engine/color_steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/mouse_steps.h"
#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/screen_look.h"
#include "foundation/timing.h"
#include "vision/color_blobs.h"

namespace vel {

namespace {

constexpr int kMostPatches = 50;
constexpr const char* kGiveUpPrefix = "Colour step gave up: ";

}  // namespace

// Looks at the screen repeatedly until a patch of at least minarea shows or the deadline passes. A
// miss clears the result variable, is reported through notFound, and lets the macro go on unless
// the step has abort set; a stopped run returns false.
bool runColorStep(Player& player, IScreenSource& screen, const RecordedEvent& step, double speed, bool* notFound,
                  std::string* searched) {
    if (notFound != nullptr) *notFound = false;
    auto clearResult = [&] { player.storeMatches(step.intovar, {}, {}); };
    auto giveUp = [&](const std::string& message) {
        clearResult();
        reportNotFound(player, notFound, kGiveUpPrefix, message);
        return !step.abort;
    };

    const std::string bandText = vision::describeHsvBand(step.band);
    if (searched != nullptr) *searched = "color " + bandText;
    if (!step.band.enabled) return giveUp("color step has no hsv band");
    const int64_t startNs = steadyNowNs();
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) {
        // The region has recorded the run's error already; this is no not-found outcome.
        clearResult();
        return !step.abort;
    }

    // Counted from before the region was worked out, so that time is part of the timeout. The
    // deadline is tested after a look, so even a timeout of 0 gets one look.
    int64_t deadlineNs = scaledDeadlineNs(startNs, step.timeout, speed);
    int32_t largestSeen = 0;
    std::vector<vision::ColorBlob> patches;
    vision::CaptureFrame frame;
    while (player.running.load()) {
        frame = screen.capture(screenRequest(player));
        if (usableFrame(frame)) {
            const Point origin{frame.screenRect.x, frame.screenRect.y};
            patches =
                vision::findColorBlobsInRegion(frame.image, origin, step.band, region, step.minarea, kMostPatches);
            if (!patches.empty()) break;
            // Only for the message: how close the screen came to a patch large enough.
            const auto probe = vision::findColorBlobsInRegion(frame.image, origin, step.band, region, 1, 1);
            if (!probe.empty()) largestSeen = std::max(largestSeen, probe.front().area);
        }
        // Time spent paused is added to the deadline, so a pause does not use up the timeout.
        deadlineNs += sitOutPause(player);
        if (!player.running.load()) return false;
        if (steadyNowNs() >= deadlineNs) break;
        if (!pauseBetweenLooks(player)) return false;
    }
    // Also catches a stop that came during the look that found a patch; without it the step would
    // still store and click.
    if (!player.running.load()) return false;

    if (patches.empty()) {
        std::string message = "no patch of " + bandText + " within " + decimalText(step.timeout) + " ms";
        // Zero means that no usable look had even one pixel in the band; otherwise the message
        // shows how far min_area was missed, such as 40 px against 100.
        if (largestSeen < 1) {
            message += " (the band kept no pixels at all)";
        } else {
            message +=
                " (largest patch seen " + decimalText(largestSeen) + " px, min_area " + decimalText(step.minarea) + ")";
        }
        return giveUp(message);
    }

    std::vector<Rect> rects;
    std::vector<Point> centres;
    // Patches are relative to the frame they were found in, and frame still holds that last
    // capture: x 30 on a frame starting at -1920 becomes -1890 on the desktop.
    for (const vision::ColorBlob& patch : patches) {
        rects.push_back(Rect{patch.x + frame.screenRect.x, patch.y + frame.screenRect.y, patch.w, patch.h});
        centres.push_back(Point{patch.cx + frame.screenRect.x, patch.cy + frame.screenRect.y});
    }
    player.storeMatches(step.intovar, rects, centres);
    // The matches are stored before the click, so the variable is set even when moveAndClick
    // fails.
    if (step.type != EventType::ClickColor) return true;
    return moveAndClick(player, step, speed, Point{centres.front().x + step.ox, centres.front().y + step.oy});
}

// Takes one look without waiting: an unusable frame counts as not on screen, whereas a missing
// band fails the run. One patch of minarea is enough, so the search is limited to 1.
bool colorOnScreen(Player& player, IScreenSource& screen, const RecordedEvent& step) {
    if (!step.band.enabled) return player.fail("color condition has no hsv band");
    const vision::CaptureFrame frame = screen.capture(screenRequest(player));
    if (!usableFrame(frame)) return false;
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) return false;
    const Point origin{frame.screenRect.x, frame.screenRect.y};
    return !vision::findColorBlobsInRegion(frame.image, origin, step.band, region, step.minarea, 1).empty();
}

void addColorExecutors(ExecutorTable& table, IScreenSource& screen) {
    IScreenSource* source = &screen;
    auto colorStep = [source](Player& player, RunState& run, const RecordedEvent& step) {
        return runColorStep(player, *source, step, run.speed, &run.notFound, &run.searchedThing);
    };
    // Both types share one executor; runColorStep reads step.type to decide whether to click.
    table.set(EventType::WaitColor, colorStep);
    table.set(EventType::ClickColor, colorStep);
    table.colorCondition = [source](Player& player, RunState&, const RecordedEvent& step) {
        return colorOnScreen(player, *source, step);
    };
}

}  // namespace vel
