#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "macro/recorded_event.h"

namespace vel {

// Argument forms and argument groups shared by the step lines and the block headers of the listing.

// The key's name from the key table, quoted; a usage without a name gives "".
std::string keyArg(uint16_t usage);

// "left", "right", "middle", "x1" or "x2"; any other value is "left".
std::string_view mouseButtonName(MouseButton button);

// `imagex` as written when not empty, else `image` quoted.
std::string cropArg(const RecordedEvent& step);

// x then y: the listing form of `xe`/`ye` when set, else the integers.
void addPositionArgs(std::vector<std::string>& args, const RecordedEvent& step);

// As addPositionArgs, but nothing when the step acts at the cursor.
void addClickPositionArgs(std::vector<std::string>& args, const RecordedEvent& step);

// times, interval_ms, jitter_ms, duration_ms when the step repeats; then the hold jitter.
void addRepeatArgs(std::vector<std::string>& args, const RecordedEvent& step);
void addHoldJitterArg(std::vector<std::string>& args, const RecordedEvent& step);

// kind, spread_px, wander_x, wander_y, stop_if_moved.
void addClickStyleArgs(std::vector<std::string>& args, const RecordedEvent& step);

// region=expression, or region=(x, y, w, h) for a non-empty fixed region.
void addRegionArg(std::vector<std::string>& args, const RecordedEvent& step);

// hsv=(hLo, sLo, vLo, hHi, sHi, vHi) when the colour band is on.
void addHsvArg(std::vector<std::string>& args, const RecordedEvent& step);

}  // namespace vel
