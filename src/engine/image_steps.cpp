// The image steps: wait for a crop condition on the screen, store where it was found, click it.
#include "engine/image_steps.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/expr/crop_condition.h"
#include "engine/mouse_steps.h"
#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/screen_look.h"
#include "foundation/timing.h"
#include "macro/crop_library.h"

namespace vel {

namespace {

// Finds saved crops on the screen and stores or clicks the place. runImageStep captures repeatedly
// until the step's crop condition holds, the deadline passes or the run stops, while imageOnScreen
// judges a condition on a single capture. Both resolve their crops through the player and search
// through searchCrop, with a memo so that a crop is searched once per capture. Matches arrive in
// frame coordinates and must be shifted by the frame's origin before they are stored or clicked.
constexpr int32_t kLeastAreaMargin = 80;
// The hit is put in front separately, so the stored list can be one longer than this when the hit
// is not among the places found.
constexpr int32_t kMostPlaces = 50;
// An image condition of a loop head looks at one capture, yet its searches may start for at least this
// long: a short step time-out must not refuse the search before it began.
constexpr int32_t kLeastConditionMs = 250;
constexpr const char* kGiveUpPrefix = "Image step gave up: ";

bool hasSize(const Rect& rect) { return rect.w >= 1 && rect.h >= 1; }

Point frameOrigin(const vision::CaptureFrame& frame) { return Point{frame.screenRect.x, frame.screenRect.y}; }

// The desktop rectangle of a match of `crop` in `frame`.
Rect desktopRect(const vision::Match& match, const Crop& crop, const vision::CaptureFrame& frame) {
    // A frame need not start at the desktop's origin: a match at x 30 in a frame whose
    // screenRect.x is 1920 lies at desktop x 1950.
    return Rect{match.x + frame.screenRect.x, match.y + frame.screenRect.y, crop.image.width, crop.image.height};
}

// Every place of the hit's crop, the hit first, for a masked step's numbered variables.
void storeAllPlaces(Player& player, const RecordedEvent& step, const Crop& crop, const vision::CaptureFrame& frame,
                    const Rect& region, const Rect& hitRect, Point hitCentre) {
    // No deadline is passed, so a time-out that runs out now cannot cut the list short; the run's
    // flag still can.
    const vision::MatchOptions options = matchOptions(player, step, nullptr);
    const std::vector<vision::Match> places =
        hasSize(region)
            ? vision::findAllImagesInRegion(frame.image, frameOrigin(frame), crop.image, region, options, kMostPlaces)
            : vision::findAllImages(frame.image, crop.image, options, kMostPlaces);
    // The hit must stay first: storeMatches takes the family's own coordinates from the front
    // entry.
    std::vector<Rect> rects{hitRect};
    std::vector<Point> centres{hitCentre};
    for (const vision::Match& place : places) {
        const Rect rect = desktopRect(place, crop, frame);
        // The full search can return the hit again. Comparing the corner is enough, since every
        // rectangle here has the crop's size.
        if (rect.x == hitRect.x && rect.y == hitRect.y) continue;
        rects.push_back(rect);
        centres.push_back(Point{place.cx + frame.screenRect.x, place.cy + frame.screenRect.y});
    }
    player.storeMatches(step.intovar, rects, centres);
}

}  // namespace

// For example, a saved {100, 50, 30, 60} on a 1920 x 1080 screen at 0, 0 gets margins of 80 and
// 120. The left edge becomes 20, the top is cut from -70 to 0, right and bottom are 210 and 230,
// which gives {20, 0, 190, 230}.
Rect searchAreaAround(const Rect& saved, const Rect& screen) {
    if (!hasSize(saved)) return Rect{};
    // 64 bits: saved places near the int32 limits must not wrap.
    const int64_t mx = std::max<int64_t>(kLeastAreaMargin, 2 * int64_t{saved.w});
    const int64_t my = std::max<int64_t>(kLeastAreaMargin, 2 * int64_t{saved.h});
    const int64_t left = std::max<int64_t>(saved.x - mx, screen.x);
    const int64_t top = std::max<int64_t>(saved.y - my, screen.y);
    const int64_t right = std::min<int64_t>(int64_t{screen.x} + screen.w, int64_t{saved.x} + saved.w + mx);
    const int64_t bottom = std::min<int64_t>(int64_t{screen.y} + screen.h, int64_t{saved.y} + saved.h + my);
    // A saved place off the screen puts right before left; the clamp turns that into size 0, which
    // makes searchCrop go straight to the whole frame.
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                static_cast<int32_t>(std::clamp<int64_t>(right - left, 0, std::numeric_limits<int32_t>::max())),
                static_cast<int32_t>(std::clamp<int64_t>(bottom - top, 0, std::numeric_limits<int32_t>::max()))};
}

// A region is a hard limit: a miss inside it is returned as a miss, with no fallback to the whole
// frame.
vision::Match searchCrop(const Crop& crop, const vision::CaptureFrame& frame, const Rect& region,
                         const vision::MatchOptions& options) {
    const Point origin = frameOrigin(frame);
    if (hasSize(region)) return vision::findImageInRegion(frame.image, origin, crop.image, region, options);
    // An area without a size would make the region search cover the whole frame, and the fallback would
    // then search it a second time.
    const Rect area = searchAreaAround(Rect{crop.x, crop.y, crop.w, crop.h}, frame.screenRect);
    if (hasSize(area)) {
        const vision::Match near = vision::findImageInRegion(frame.image, origin, crop.image, area, options);
        if (near.found) return near;
    }
    return vision::findImage(frame.image, crop.image, options);
}

bool runImageStep(Player& player, IScreenSource& screen, const RecordedEvent& step, double speed, bool* notFound) {
    // Cleared first, because the caller passes a flag that lives in the run state and outlasts a
    // single step.
    if (notFound != nullptr) *notFound = false;
    auto storeResult = [&](bool found, const Rect& rect) {
        player.storeMatch(step.intovar, found ? "1" : "0", found, found ? rect : Rect{});
    };
    // Ends the step as not found: "intovar" becomes "0" with empty members, the outcome is
    // reported, and only a step with abort set ends the run.
    auto giveUp = [&](const std::string& message) {
        storeResult(false, Rect{});
        reportNotFound(player, notFound, kGiveUpPrefix, message);
        return !step.abort;
    };

    if (player.cropLibrary == nullptr) return giveUp("no crop library available");
    CropCondition condition;
    std::vector<std::string> names;
    std::map<std::string, const Crop*> crops;
    bool unsearchable = false;
    const std::string problem = player.resolveCrops(step, condition, names, crops, &unsearchable);
    if (unsearchable) {
        // Not "not found": no search ran, and none ever could in this program.
        storeResult(false, Rect{});
        return player.fail(problem);
    }
    if (!problem.empty()) return giveUp(problem);

    const std::string description =
        !step.imagex.empty() ? step.imagex : "\"" + player.expandVariables(step.image) + "\"";
    // Not const on purpose: pauses push it back, and the match options hold its address, so later
    // searches see the moved deadline.
    int64_t deadlineNs = scaledDeadlineNs(steadyNowNs(), step.timeout, speed);
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) {
        // The region has recorded the run's error already; this is no not-found outcome.
        storeResult(false, Rect{});
        return !step.abort;
    }

    const vision::MatchOptions options = matchOptions(player, step, &deadlineNs);
    vision::Match best;
    // The deadline is tested only after a look, so even a very short time-out gets one capture.
    while (player.running.load()) {
        const vision::CaptureFrame frame = screen.capture(screenRequest(player));
        if (usableFrame(frame)) {
            // One search per crop and capture, however often the condition and the walk below ask.
            std::map<std::string, vision::Match, std::less<>> memo;
            // The returned reference stays valid while other crops are added, because std::map
            // does not move its entries.
            auto matcher = [&](const std::string& name) -> const vision::Match& {
                auto known = memo.find(name);
                if (known != memo.end()) return known->second;
                const vision::Match result = searchCrop(*crops.at(name), frame, region, options);
                // The best score over all captures and crops, kept only for the give-up message.
                if (result.score > best.score) best = result;
                return memo.emplace(name, result).first->second;
            };
            if (condition.evaluate([&](const std::string& name) { return matcher(name).found; })) {
                // With several crops on the screen the first found in the order of `names` wins,
                // not the best score. If the condition holds but no named crop was found, there is
                // no place to use and the looking goes on.
                for (const std::string& name : names) {
                    const vision::Match& match = matcher(name);
                    if (!match.found) continue;
                    const Crop& crop = *crops.at(name);
                    const Rect hitRect = desktopRect(match, crop, frame);
                    const Point centre{match.cx + frame.screenRect.x, match.cy + frame.screenRect.y};
                    // With a colour band the variable receives the number of places, otherwise
                    // just "1".
                    if (step.band.enabled && !step.intovar.empty()) {
                        storeAllPlaces(player, step, crop, frame, region, hitRect, centre);
                    } else {
                        storeResult(true, hitRect);
                    }
                    if (step.type != EventType::ClickImage) return true;
                    // The offset moves only the click: centre 200, 100 with ox 10 and oy -5 is
                    // clicked at 210, 95, while the variables keep the centre.
                    return moveAndClick(player, step, speed, Point{centre.x + step.ox, centre.y + step.oy});
                }
            }
        }
        deadlineNs += sitOutPause(player);
        // A stop ends the step without giving up: nothing is reported as not found and "intovar"
        // keeps its old value.
        if (!player.running.load()) return false;
        if (steadyNowNs() >= deadlineNs) break;
        if (!pauseBetweenLooks(player)) return false;
    }
    if (!player.running.load()) return false;

    return giveUp(description + " not found within " + decimalText(step.timeout) + " ms (best match " +
                  percentText(best.score) + "%, needed " + percentText(step.threshold) + "%)");
}

bool imageOnScreen(Player& player, IScreenSource& screen, const RecordedEvent& step) {
    if (player.cropLibrary == nullptr) return false;
    CropCondition condition;
    std::vector<std::string> names;
    std::map<std::string, const Crop*> crops;
    const std::string problem = player.resolveCrops(step, condition, names, crops);
    if (!problem.empty()) return player.fail(problem);

    const vision::CaptureFrame frame = screen.capture(screenRequest(player));
    if (!usableFrame(frame)) return false;
    // A time-out of 100 ms is raised to 250 ms here. The count starts after the capture and is not
    // scaled by the run's speed.
    const int64_t deadlineNs = steadyNowNs() + int64_t{std::max(step.timeout, kLeastConditionMs)} * 1'000'000;
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) return false;

    const vision::MatchOptions options = matchOptions(player, step, &deadlineNs);
    std::map<std::string, bool, std::less<>> memo;
    return condition.evaluate([&](const std::string& name) {
        auto known = memo.find(name);
        if (known != memo.end()) return known->second;
        const bool found = searchCrop(*crops.at(name), frame, region, options).found;
        memo.emplace(name, found);
        return found;
    });
}

// The flag and the deadline are passed as addresses, so both must outlive every search that uses
// the options.
vision::MatchOptions matchOptions(const Player& player, const RecordedEvent& step, const int64_t* deadlineNs) {
    vision::MatchOptions options;
    options.threshold = step.threshold;
    options.gray = step.gray;
    options.band = step.band;
    options.running = &player.running;
    options.deadlineNs = deadlineNs;
    return options;
}

void addImageExecutors(ExecutorTable& table, IScreenSource& screen) {
    // The executors copy this pointer, so the screen source must live as long as the table is
    // used.
    IScreenSource* source = &screen;
    auto imageStep = [source](Player& player, RunState& run, const RecordedEvent& step) {
        return runImageStep(player, *source, step, run.speed, &run.notFound);
    };
    table.set(EventType::WaitImage, imageStep);
    table.set(EventType::ClickImage, imageStep);
    table.imageCondition = [source](Player& player, RunState&, const RecordedEvent& step) {
        return imageOnScreen(player, *source, step);
    };
}

}  // namespace vel
