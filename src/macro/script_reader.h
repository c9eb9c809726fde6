#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "macro/recorded_event.h"

namespace vel {

struct Crop;
namespace json {
class Value;
}

// Reads a script (a JSON object with "version", "events" and optionally "images") into `recording`.
// Checks the JSON syntax, the events array, every step's kind and the section rules; brings versions 1
// to 3 forward by turning their per-step pauses "d" into sleep steps. On failure leaves `recording`
// untouched and sets `*error` (when given). When `crops` is given it is refilled from "images" before
// the steps are read, so it holds the script's crops even when a later step fails. Stateless; any
// thread may call it.
bool readScript(Recording& recording, std::string_view text, std::vector<Crop>* crops, std::string* error);

// The same for a script already parsed, as a macro document holds it: a reader of the document need not
// write its script out and parse it a second time.
bool readScript(Recording& recording, const json::Value& root, std::vector<Crop>* crops, std::string* error);

// Versions 1 and 2 stored each step's pause before it; moves every pause one place earlier so that it
// follows the step (or path point) before it. `delays` runs parallel to `steps` and is updated with
// the pauses that insertLegacySleeps then turns into steps; path points take theirs in place.
void shiftLegacyDelays(std::vector<RecordedEvent>& steps, std::vector<double>& delays);

// Puts a sleep step after every step whose delay is above 0. Each inserted sleep belongs to the
// section of the step it precedes (none after the last step), so that a sleep between two steps of
// one section does not split that section in two.
void insertLegacySleeps(std::vector<RecordedEvent>& steps, const std::vector<double>& delays);

}  // namespace vel
