#pragma once

#include "engine/step_executor.h"
#include "foundation/geometry.h"
#include "macro/recorded_event.h"

namespace vel {

class Player;

// mousemove, mousedown, mouseup, mousewheel, click.
void addMouseExecutors(ExecutorTable& table);

// Moves the cursor from `from` to `to` along an eased path with a sideways bow, about 1.6 ms per
// intermediate point. Neither speed nor pause applies; a stop leaves the cursor where it got to.
void humanMove(Player& player, Point from, Point to);

// The click executor: the step's actions ("times", "kind", hold, gap, jitter, "duration", "spread",
// wander, region, "stopmoved") at `point`, or at the cursor when `point` is null (the cursor then never
// moves). True when the actions are done or the duration ran out; false when the run was stopped or the
// user moved the mouse under "stopmoved" (no error is stored then).
bool clickRepeated(Player& player, const RecordedEvent& step, double speed, const Point* point);

// Moves to `point` (human-like with "humanize"), waits the step's "pre" and runs the click executor. The
// image and colour click steps use this.
bool moveAndClick(Player& player, const RecordedEvent& step, double speed, Point point);

}  // namespace vel
