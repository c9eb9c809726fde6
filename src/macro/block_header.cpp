/*
 * Writes the header line of a block step as listing text. renderLoopHeader asks header for the
 * line, which prefers the short form ("if", "while", "elif" with a plain condition) and falls back
 * to callForm, a call with arguments. The short form is used only where it loses nothing, so a
 * condition that does not survive the round trip, or a labelled if or while, is written as a call.
 */
#include "macro/block_header.h"

#include <algorithm>
#include <vector>

#include "macro/listing_args.h"
#include "macro/listing_expressions.h"
#include "macro/listing_text.h"

namespace vel {

namespace {

std::string_view blockName(LoopKind kind, bool masked) {
    switch (kind) {
        case LoopKind::Repeat:
            return "repeat";
        case LoopKind::WhileImage:
            return masked ? "while_masked" : "while_image";
        case LoopKind::WhileNoImage:
            return masked ? "while_no_masked" : "while_no_image";
        case LoopKind::WhileValue:
            return "while_value";
        case LoopKind::IfValue:
            return "if_value";
        case LoopKind::IfImage:
            return masked ? "if_masked" : "if_image";
        case LoopKind::IfNoImage:
            return masked ? "if_no_masked" : "if_no_image";
        case LoopKind::WhileColor:
            return "while_color";
        case LoopKind::WhileNoColor:
            return "while_no_color";
        case LoopKind::IfColor:
            return "if_color";
        case LoopKind::IfNoColor:
            return "if_no_color";
        case LoopKind::Else:
        case LoopKind::Elif:
            break;
    }
    // header answers Else and Elif itself, so callForm does not ask for their names.
    return "repeat";
}

// The short form of a value condition, or empty when only the call form shows it faithfully.
std::string shortCondition(const std::string& text) {
    // These two are matched as exact text; "1==1" without blanks goes on to the general rendering
    // below.
    if (text == "1 == 1") return "True";
    if (text == "1 == 0") return "False";
    std::string expression = renderExpression(text);
    if (!expression.empty() && roundTrips(expression, text)) return expression;
    return {};
}

std::string callForm(const RecordedEvent& step) {
    std::vector<std::string> args;
    switch (step.loopkind) {
        case LoopKind::Repeat:
            // A count below 1 is written as 1, so a step with count 0 reads "repeat(1):".
            args.push_back(integerText(std::max(step.count, 1)));
            break;
        case LoopKind::WhileValue:
        case LoopKind::IfValue:
            args.push_back(quoteText(step.text));
            break;
        case LoopKind::WhileImage:
        case LoopKind::WhileNoImage:
        case LoopKind::IfImage:
        case LoopKind::IfNoImage:
            args.push_back(cropArg(step));
            addHsvArg(args, step);
            // Written only when it differs from 0.8; the same holds for min_area and 16 below.
            // This keeps ordinary headers short, and whatever reads the listing must assume the
            // same values for absent arguments.
            if (step.threshold != 0.8) addKeywordArg(args, "confidence", formatNumber(step.threshold));
            // With the band enabled the block already has a "masked" name, and gray is then not
            // written.
            if (step.gray && !step.band.enabled) addKeywordArg(args, "match", quoteText("shape"));
            addRegionArg(args, step);
            break;
        case LoopKind::WhileColor:
        case LoopKind::WhileNoColor:
        case LoopKind::IfColor:
        case LoopKind::IfNoColor:
            addHsvArg(args, step);
            if (step.minarea != 16) addKeywordArg(args, "min_area", integerText(step.minarea));
            addRegionArg(args, step);
            break;
        case LoopKind::Else:
        case LoopKind::Elif:
            break;
    }
    if (!step.label.empty()) addKeywordArg(args, "label", quoteText(step.label));
    return std::string(blockName(step.loopkind, step.band.enabled)) + "(" + joinStrings(args, ", ") + "):";
}

std::string header(const RecordedEvent& step) {
    switch (step.loopkind) {
        case LoopKind::Else:
            return "else:";
        case LoopKind::Elif: {
            std::string condition = shortCondition(step.text);
            if (!condition.empty()) return "elif " + condition + ":";
            return "elif_value(" + quoteText(step.text) + "):";
        }
        case LoopKind::WhileValue:
        case LoopKind::IfValue:
            // The short form has no place for a label. "count > 3" gives "if count > 3:" without
            // one, but with the label "x" it becomes an if_value call that carries both texts.
            if (step.label.empty()) {
                std::string condition = shortCondition(step.text);
                if (!condition.empty()) {
                    return (step.loopkind == LoopKind::WhileValue ? "while " : "if ") + condition + ":";
                }
            }
            break;
        default:
            break;
    }
    return callForm(step);
}

}  // namespace

std::string renderLoopHeader(const RecordedEvent& step) {
    // Done last, on the finished line, so that a line break from any part of it, such as a
    // condition or a label, cannot split the header.
    return escapeLineBreaks(header(step));
}

}  // namespace vel
