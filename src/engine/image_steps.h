#pragma once

#include <cstdint>
#include <string>

#include "engine/screen_source.h"
#include "engine/step_executor.h"
#include "foundation/geometry.h"
#include "macro/recorded_event.h"
#include "vision/screen_capture.h"
#include "vision/template_matching.h"

namespace vel {

class Player;
struct Crop;

// waitimage, clickimage and the image condition of loop and if heads, all looking through `screen`.
void addImageExecutors(ExecutorTable& table, IScreenSource& screen);

// The place near a crop's saved rectangle where it is searched first: the rectangle grown on each side by
// twice its own size (at least 80 pixels), cut at the screen's edges. {0, 0, 0, 0} for a rectangle
// without a size.
Rect searchAreaAround(const Rect& saved, const Rect& screen);

// The step's threshold, gray and colour band, stopped by the run's flag and, when given, by `*deadlineNs`.
vision::MatchOptions matchOptions(const Player& player, const RecordedEvent& step, const int64_t* deadlineNs);

// One crop in one frame: only inside `region` when that has a size; otherwise near the crop's saved
// place first and on the whole frame when it is not found there. The result is in frame coordinates.
vision::Match searchCrop(const Crop& crop, const vision::CaptureFrame& frame, const Rect& region,
                         const vision::MatchOptions& options);

// Waits until the step's crop condition holds on the screen, stores the hit in "intovar" and, for
// clickimage, clicks it. False only when the run must end; `*notFound` (may be null) is set when the step
// gave up, and the run loop then jumps, stops or goes on.
bool runImageStep(Player& player, IScreenSource& screen, const RecordedEvent& step, double speed, bool* notFound);

// Whether the head's crop condition holds on one fresh capture. A condition that cannot be resolved is
// reported through `fail` and answers false.
bool imageOnScreen(Player& player, IScreenSource& screen, const RecordedEvent& step);

}  // namespace vel
