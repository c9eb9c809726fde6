/*
 * Ties each step kind to its script name through one table and decides when a step's random
 * factors take effect. The table is indexed by the enum's value, so eventTypeName is a direct
 * lookup, while parseEventType searches it and turns the index found back into the kind. The range
 * tests check the kind first, because the flat record carries these factors in steps that do not
 * use them.
 */
#include "macro/recorded_event.h"

#include <array>

namespace vel {

namespace {

// The order must follow EventType exactly: "sleep" stands at index 6 because Sleep is 6. Swapping
// two names still compiles but makes scripts read as the wrong kinds.
constexpr std::array<std::string_view, kEventTypeCount> kScriptNames = {
    "keydown",    "keyup",      "mousemove",  "mousedown",  "mouseup",     "mousewheel", "sleep",
    "keypress",   "click",      "typetext",   "waitimage",  "clickimage",  "readtext",   "goto",
    "runcommand", "openpath",   "systempower", "messagebox", "confirmbox", "loopstart",  "loopend",
    "notify",     "comment",    "setvar",     "marker",     "loopbreak",   "loopcontinue", "logmessage",
    "visionask",  "waitany",    "waitcolor",  "clickcolor",
};

// A random range counts only when its factors are not both exactly 1 and the lower is not above the
// upper; NaN fails the second test.
bool isRange(double lo, double hi) {
    return !(lo == 1.0 && hi == 1.0) && lo <= hi;
}

}  // namespace

bool RecordedEvent::hasHoldRange() const {
    return type == EventType::KeyPress && isRange(hmin, hmax);
}

bool RecordedEvent::hasKeyDelayRange() const {
    bool keyStep = type == EventType::KeyDown || type == EventType::KeyUp || type == EventType::KeyPress;
    return keyStep && kdelay > 0 && isRange(kdmin, kdmax);
}

bool RecordedEvent::hasSleepRange() const {
    return type == EventType::Sleep && isRange(smin, smax);
}

std::string_view eventTypeName(EventType type) {
    auto index = static_cast<size_t>(type);
    return index < kScriptNames.size() ? kScriptNames[index] : std::string_view{};
}

bool parseEventType(std::string_view name, EventType& type) {
    for (size_t i = 0; i < kScriptNames.size(); ++i) {
        if (kScriptNames[i] == name) {
            type = static_cast<EventType>(i);
            return true;
        }
    }
    return false;
}

MouseButton parseMouseButton(std::string_view name) {
    if (name == "right") return MouseButton::Right;
    if (name == "middle") return MouseButton::Middle;
    if (name == "x1") return MouseButton::X1;
    if (name == "x2") return MouseButton::X2;
    return MouseButton::Left;
}

}  // namespace vel
