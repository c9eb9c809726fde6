/*
 * Turns the fields of a recorded step into argument texts for the listing. The add functions
 * append to a list owned by the caller, so the order of calls is the order of the arguments.
 * Optional settings at their defaults write nothing, which keeps a plain step short.
 */
#include "macro/listing_args.h"

#include "foundation/key_table.h"
#include "macro/listing_expressions.h"
#include "macro/listing_text.h"

namespace vel {

std::string keyArg(uint16_t usage) {
    return quoteText(keyName(usage));
}

std::string_view mouseButtonName(MouseButton button) {
    switch (button) {
        case MouseButton::Right:
            return "right";
        case MouseButton::Middle:
            return "middle";
        case MouseButton::X1:
            return "x1";
        case MouseButton::X2:
            return "x2";
        // Left shares the return below with values outside the enumeration.
        case MouseButton::Left:
            break;
    }
    return "left";
}

std::string cropArg(const RecordedEvent& step) {
    return step.imagex.empty() ? quoteText(step.image) : step.imagex;
}

void addPositionArgs(std::vector<std::string>& args, const RecordedEvent& step) {
    // Each coordinate is chosen on its own: `xe` "${pos.x}" with an empty `ye` and y 40 gives
    // pos.x, 40.
    args.push_back(step.xe.empty() ? integerText(step.x) : renderExpression(step.xe));
    args.push_back(step.ye.empty() ? integerText(step.y) : renderExpression(step.ye));
}

void addClickPositionArgs(std::vector<std::string>& args, const RecordedEvent& step) {
    if (!step.atcursor) addPositionArgs(args, step);
}

void addRepeatArgs(std::vector<std::string>& args, const RecordedEvent& step) {
    // A step with times 1 and no duration does not repeat, so its gap and jitter are left out even
    // when they are set.
    if (step.times != 1 || step.duration > 0) {
        // Written even when only the duration makes the step repeat: times 1, duration 5000 and
        // the default gap of 120 give times=1, duration_ms=5000.
        addKeywordArg(args, "times", integerText(step.times));
        if (step.clickgap != 120) addKeywordArg(args, "interval_ms", integerText(step.clickgap));
        if (step.clickjit > 0) addKeywordArg(args, "jitter_ms", integerText(step.clickjit));
        if (step.duration > 0) addKeywordArg(args, "duration_ms", integerText(step.duration));
    }
    // Outside the condition because a single click can have a hold jitter too.
    addHoldJitterArg(args, step);
}

void addHoldJitterArg(std::vector<std::string>& args, const RecordedEvent& step) {
    if (step.holdjit >= 1) addKeywordArg(args, "hold_jitter_ms", integerText(step.holdjit));
}

void addClickStyleArgs(std::vector<std::string>& args, const RecordedEvent& step) {
    if (step.kind == 2) addKeywordArg(args, "kind", quoteText("double"));
    if (step.kind == 3) addKeywordArg(args, "kind", quoteText("triple"));
    if (step.spread > 0) addKeywordArg(args, "spread_px", integerText(step.spread));
    if (step.wanderx > 0) addKeywordArg(args, "wander_x", integerText(step.wanderx));
    if (step.wandery > 0) addKeywordArg(args, "wander_y", integerText(step.wandery));
    if (step.stopmoved) addKeywordArg(args, "stop_if_moved", boolWord(true));
}

void addRegionArg(std::vector<std::string>& args, const RecordedEvent& step) {
    // An expression wins over the fixed rectangle; a rectangle less than 1 wide or high counts as
    // no region.
    if (!step.rgnx.empty()) {
        addKeywordArg(args, "region", renderExpression(step.rgnx));
    } else if (step.rw >= 1 && step.rh >= 1) {
        addKeywordArg(args, "region", formatPlaceholders("(%1, %2, %3, %4)", step.rx, step.ry, step.rw, step.rh));
    }
}

void addHsvArg(std::vector<std::string>& args, const RecordedEvent& step) {
    const HsvBand& b = step.band;
    if (!b.enabled) return;
    addKeywordArg(args, "hsv",
                  formatPlaceholders("(%1, %2, %3, %4, %5, %6)", b.hLo, b.sLo, b.vLo, b.hHi, b.sHi, b.vHi));
}

}  // namespace vel
