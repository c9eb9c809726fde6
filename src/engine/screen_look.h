#pragma once

// What the steps that look at the screen share: the one capture request, deadlines scaled by the run's
// speed, sitting out a pause, and giving up with a not-found outcome.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/screen_source.h"
#include "vision/screen_capture.h"

namespace vel {

class Player;

// Every screen step and condition captures with this: 16 ms, 2 attempts, the run's flag, the capture scope,
// frames up to 30 ms old reused.
vision::CaptureRequest screenRequest(const Player& player);

// A frame the matchers can search: both sides at least 1 and pixels present.
bool usableFrame(const vision::CaptureFrame& frame);

// now + `ms` / max(speed, 0.01) whole milliseconds, on the steady clock in nanoseconds.
int64_t scaledDeadlineNs(int64_t nowNs, int32_t ms, double speed);

// Sleeps in 4 ms slices while the run is paused and still running; returns the paused time.
int64_t sitOutPause(const Player& player);

// The waiting steps' pause between two looks at the screen: 120 ms, cut short by a stop.
bool pauseBetweenLooks(const Player& player);

// The not-found outcome: sets `*notFound` (when given), stores the message as the run's error and sets
// `failed`, and logs `prefix` + message at WARN. The run loop then jumps, stops or goes on.
void reportNotFound(Player& player, bool* notFound, std::string_view prefix, const std::string& message);

// `value` × 100 truncated toward zero, as decimal text (0 for a value that is not finite).
std::string percentText(double value);

}  // namespace vel
