#include "macro/step_line.h"

#include <vector>

#include "macro/block_header.h"
#include "macro/listing_args.h"
#include "macro/listing_expressions.h"
#include "macro/listing_text.h"

namespace vel {

namespace {

// Which arguments an assignment form leaves out because the variable already shows before " = ".
enum class ResultArgs { Show, Omit };

struct Call {
    std::string_view name;
    std::vector<std::string> args;
};

void keyword(Call& call, std::string_view key, std::string_view value) {
    addKeywordArg(call.args, key, value);
}

void keywordIf(Call& call, bool condition, std::string_view key, std::string_view value) {
    if (condition) keyword(call, key, value);
}

void quotedIfSet(Call& call, std::string_view key, const std::string& text) {
    if (!text.empty()) keyword(call, key, quoteText(text));
}

bool noShapeMatchWithBand(const RecordedEvent& e) {
    return e.gray && !e.band.enabled;
}

void keyStep(Call& call, const RecordedEvent& e, std::string_view pauseKey) {
    call.args.push_back(keyArg(e.key));
    if (e.kdelay > 0) {
        keyword(call, pauseKey, formatNumber(e.kdelay));
        if (e.hasKeyDelayRange()) {
            keyword(call, "low", formatNumber(e.kdmin));
            keyword(call, "high", formatNumber(e.kdmax));
        }
    }
}

void keyPress(Call& call, const RecordedEvent& e) {
    call.args.push_back(keyArg(e.key));
    keywordIf(call, e.dwell != 100, "hold", formatNumber(e.dwell / 1000.0));
    keywordIf(call, e.kdelay != 0.08, "post_release", formatNumber(e.kdelay));
    if (e.hasHoldRange()) {
        keyword(call, "hold_low", formatNumber(e.hmin));
        keyword(call, "hold_high", formatNumber(e.hmax));
    }
    if (e.hasKeyDelayRange()) {
        keyword(call, "post_release_low", formatNumber(e.kdmin));
        keyword(call, "post_release_high", formatNumber(e.kdmax));
    }
    addRepeatArgs(call.args, e);
}

void click(Call& call, const RecordedEvent& e) {
    addClickPositionArgs(call.args, e);
    keyword(call, "button", quoteText(mouseButtonName(e.btn)));
    keywordIf(call, e.dwell != 30, "hold_ms", integerText(e.dwell));
    keywordIf(call, e.pre != 200, "pre_click_ms", integerText(e.pre));
    keywordIf(call, e.humanize, "humanize", boolWord(true));
    addRepeatArgs(call.args, e);
    addClickStyleArgs(call.args, e);
    addRegionArg(call.args, e);
}

void waitImage(Call& call, const RecordedEvent& e, ResultArgs into) {
    call.name = e.band.enabled ? "wait_masked" : "wait_for";
    call.args.push_back(cropArg(e));
    addHsvArg(call.args, e);
    keyword(call, "confidence", formatNumber(e.threshold));
    keyword(call, "timeout_ms", integerText(e.timeout));
    keywordIf(call, e.abort, "abort", boolWord(true));
    keywordIf(call, noShapeMatchWithBand(e), "match", quoteText("shape"));
    addRegionArg(call.args, e);
    quotedIfSet(call, "on_fail", e.target);
    if (into == ResultArgs::Show) quotedIfSet(call, "into", e.intovar);
}

void clickImage(Call& call, const RecordedEvent& e, ResultArgs into) {
    call.name = e.band.enabled ? "click_masked" : "click_crop";
    call.args.push_back(cropArg(e));
    addHsvArg(call.args, e);
    keywordIf(call, e.ox != 0, "x_offset", integerText(e.ox));
    keywordIf(call, e.oy != 0, "y_offset", integerText(e.oy));
    keyword(call, "button", quoteText(mouseButtonName(e.btn)));
    keyword(call, "confidence", formatNumber(e.threshold));
    keyword(call, "timeout_ms", integerText(e.timeout));
    keywordIf(call, e.dwell != 30, "hold_ms", integerText(e.dwell));
    keywordIf(call, e.pre != 200, "pre_click_ms", integerText(e.pre));
    keywordIf(call, e.humanize, "humanize", boolWord(true));
    keywordIf(call, noShapeMatchWithBand(e), "match", quoteText("shape"));
    addRegionArg(call.args, e);
    quotedIfSet(call, "on_fail", e.target);
    addRepeatArgs(call.args, e);
    if (into == ResultArgs::Show) quotedIfSet(call, "into", e.intovar);
}

void readText(Call& call, const RecordedEvent& e, ResultArgs result) {
    if (result == ResultArgs::Show) {
        call.args.push_back(quoteText(e.var));
        quotedIfSet(call, "then", e.text);
    }
    addRegionArg(call.args, e);
    keywordIf(call, e.oneline, "single_line", boolWord(true));
    if (e.ocrengine == 0) keyword(call, "engine", quoteText("builtin"));
    if (e.ocrengine == 1) keyword(call, "engine", quoteText("tesseract"));
    if (e.ocrengine == 2) keyword(call, "engine", quoteText("ai"));
    keywordIf(call, e.ocrpsm >= 0, "page_mode", integerText(e.ocrpsm));
    keywordIf(call, e.abort, "abort", boolWord(true));
}

void visionAsk(Call& call, const RecordedEvent& e, ResultArgs into) {
    call.args.push_back(quoteText(e.text));
    if (e.role == 2) keyword(call, "role", quoteText("explain"));
    if (e.role == 3) keyword(call, "role", quoteText("read"));
    quotedIfSet(call, "model", e.aimodel);
    quotedIfSet(call, "reasoning", e.aireasoning);
    keywordIf(call, !e.aitemp.empty(), "temperature", e.aitemp);
    addRegionArg(call.args, e);
    if (into == ResultArgs::Show) keyword(call, "into", quoteText(e.var));
}

void waitAny(Call& call, const RecordedEvent& e, ResultArgs into) {
    for (size_t i = 0; i < e.images.size(); ++i) {
        std::string arg = quoteText(e.images[i]);
        if (i < e.targets.size() && !e.targets[i].empty()) arg += " -> " + quoteText(e.targets[i]);
        call.args.push_back(std::move(arg));
    }
    keyword(call, "confidence", formatNumber(e.threshold));
    keyword(call, "timeout_ms", integerText(e.timeout));
    keywordIf(call, e.settle > 0, "settle_ms", integerText(e.settle));
    keywordIf(call, e.abort, "abort", boolWord(true));
    keywordIf(call, noShapeMatchWithBand(e), "match", quoteText("shape"));
    addHsvArg(call.args, e);
    addRegionArg(call.args, e);
    quotedIfSet(call, "on_fail", e.target);
    if (into == ResultArgs::Show) quotedIfSet(call, "into", e.intovar);
}

void waitColor(Call& call, const RecordedEvent& e, ResultArgs into) {
    addHsvArg(call.args, e);
    keywordIf(call, e.minarea != 16, "min_area", integerText(e.minarea));
    keyword(call, "timeout_ms", integerText(e.timeout));
    keywordIf(call, e.abort, "abort", boolWord(true));
    addRegionArg(call.args, e);
    quotedIfSet(call, "on_fail", e.target);
    if (into == ResultArgs::Show) quotedIfSet(call, "into", e.intovar);
}

void clickColor(Call& call, const RecordedEvent& e, ResultArgs into) {
    addHsvArg(call.args, e);
    keywordIf(call, e.minarea != 16, "min_area", integerText(e.minarea));
    keywordIf(call, e.ox != 0, "x_offset", integerText(e.ox));
    keywordIf(call, e.oy != 0, "y_offset", integerText(e.oy));
    keyword(call, "button", quoteText(mouseButtonName(e.btn)));
    keyword(call, "timeout_ms", integerText(e.timeout));
    keywordIf(call, e.dwell != 30, "hold_ms", integerText(e.dwell));
    keywordIf(call, e.pre != 200, "pre_click_ms", integerText(e.pre));
    keywordIf(call, e.humanize, "humanize", boolWord(true));
    addRegionArg(call.args, e);
    quotedIfSet(call, "on_fail", e.target);
    addRepeatArgs(call.args, e);
    if (into == ResultArgs::Show) quotedIfSet(call, "into", e.intovar);
}

// The call of a step with its label last. `result` leaves out what an assignment already shows.
Call buildCall(const RecordedEvent& e, ResultArgs result) {
    Call call;
    switch (e.type) {
        case EventType::KeyDown:
            call.name = "key_down";
            keyStep(call, e, "hold");
            break;
        case EventType::KeyUp:
            call.name = "key_up";
            keyStep(call, e, "post_release");
            break;
        case EventType::MouseMove:
            call.name = e.rel ? "move_by" : "move_to";
            addPositionArgs(call.args, e);
            keywordIf(call, !e.humanize, "humanize", boolWord(false));
            break;
        case EventType::MouseDown:
            call.name = "mouse_down";
            addClickPositionArgs(call.args, e);
            keyword(call, "button", quoteText(mouseButtonName(e.btn)));
            keywordIf(call, e.pre != 200, "pre_click_ms", integerText(e.pre));
            break;
        case EventType::MouseUp:
            call.name = "mouse_up";
            addClickPositionArgs(call.args, e);
            keyword(call, "button", quoteText(mouseButtonName(e.btn)));
            break;
        case EventType::MouseWheel:
            call.name = "scroll";
            call.args = {integerText(e.wheel), integerText(e.x), integerText(e.y)};
            break;
        case EventType::Sleep:
            call.name = "sleep";
            call.args.push_back(formatNumber(e.s));
            if (e.hasSleepRange()) {
                call.args.push_back(formatNumber(e.smin));
                call.args.push_back(formatNumber(e.smax));
            }
            break;
        case EventType::KeyPress:
            call.name = "press";
            keyPress(call, e);
            break;
        case EventType::Click:
            call.name = "click";
            click(call, e);
            break;
        case EventType::TypeText:
            call.name = "type_text";
            call.args.push_back(quoteText(e.text));
            keywordIf(call, e.percharms >= 1, "per_char_ms", integerText(e.percharms));
            break;
        case EventType::WaitImage:
            waitImage(call, e, result);
            break;
        case EventType::ClickImage:
            clickImage(call, e, result);
            break;
        case EventType::ReadText:
            call.name = "read_text";
            readText(call, e, result);
            break;
        case EventType::Goto:
            call.name = "goto";
            call.args.push_back(quoteText(e.target));
            break;
        case EventType::RunCommand:
            call.name = "run";
            call.args.push_back(quoteText(e.cmd));
            keywordIf(call, e.wait, "wait", boolWord(true));
            keywordIf(call, e.timeout != 0, "timeout_ms", integerText(e.timeout));
            keywordIf(call, !e.abort, "abort", boolWord(false));
            quotedIfSet(call, "on_fail", e.target);
            break;
        case EventType::OpenPath:
            call.name = "open";
            call.args.push_back(quoteText(e.cmd));
            keywordIf(call, e.admin, "admin", boolWord(true));
            break;
        case EventType::SystemPower:
            call.name = e.restart ? "restart_pc" : "shutdown_pc";
            keywordIf(call, e.delay != 0, "delay_s", integerText(e.delay));
            keywordIf(call, !e.force, "force", boolWord(false));
            break;
        case EventType::MessageBox:
            call.name = "message_box";
            call.args.push_back(quoteText(e.text));
            break;
        case EventType::ConfirmBox:
            call.name = "confirm_box";
            call.args.push_back(quoteText(e.text));
            quotedIfSet(call, "on_no", e.target);
            break;
        case EventType::Notify:
            call.name = "notify";
            call.args.push_back(quoteText(e.text));
            break;
        case EventType::SetVar:
            call.name = "set";
            call.args = {quoteText(e.var), quoteText(e.text)};
            break;
        case EventType::LogMessage:
            call.name = "log";
            call.args.push_back(quoteText(e.text));
            break;
        case EventType::VisionAsk:
            call.name = "ask_ai";
            visionAsk(call, e, result);
            break;
        case EventType::WaitAny:
            call.name = "wait_any";
            waitAny(call, e, result);
            break;
        case EventType::WaitColor:
            call.name = "wait_color";
            waitColor(call, e, result);
            break;
        case EventType::ClickColor:
            call.name = "click_color";
            clickColor(call, e, result);
            break;
        case EventType::LoopStart:
        case EventType::LoopEnd:
        case EventType::Comment:
        case EventType::Marker:
        case EventType::LoopBreak:
        case EventType::LoopContinue:
            break;
    }
    quotedIfSet(call, "label", e.label);
    return call;
}

std::string callText(const Call& call) {
    return formatPlaceholders("%1(%2)", call.name, joinStrings(call.args, ", "));
}

bool storesIntoVariable(EventType type) {
    return type == EventType::WaitImage || type == EventType::ClickImage || type == EventType::WaitAny ||
           type == EventType::WaitColor || type == EventType::ClickColor;
}

std::string setVarAssignment(const RecordedEvent& e) {
    if (e.text.empty()) return e.var + " = \"\"";
    std::string expression = renderExpression(e.text);
    if (roundTrips(expression, e.text)) return e.var + " = " + expression;
    std::string literal = quoteLiteral(e.text);
    if (roundTrips(literal, e.text)) return e.var + " = " + literal;
    return callText(buildCall(e, ResultArgs::Show));
}

std::string line(const RecordedEvent& e) {
    switch (e.type) {
        case EventType::Marker:
            return formatPlaceholders("label(%1)", quoteText(e.label));
        case EventType::LoopBreak:
            return "break";
        case EventType::LoopContinue:
            return "continue";
        case EventType::LoopStart:
            return renderLoopHeader(e);
        case EventType::LoopEnd:
            return {};
        case EventType::Comment:
            return "# " + e.text;
        default:
            break;
    }
    // A label must show as an argument, so a labelled step keeps the call form.
    if (e.label.empty()) {
        if (storesIntoVariable(e.type) && isIdentifier(e.intovar)) {
            return e.intovar + " = " + callText(buildCall(e, ResultArgs::Omit));
        }
        if (e.type == EventType::ReadText && isIdentifier(e.var)) {
            // `text` is a chain of text methods applied to the text read.
            return e.var + " = " + callText(buildCall(e, ResultArgs::Omit)) + e.text;
        }
        if (e.type == EventType::VisionAsk && isIdentifier(e.var)) {
            return e.var + " = " + callText(buildCall(e, ResultArgs::Omit));
        }
        if (e.type == EventType::SetVar && isIdentifier(e.var)) return setVarAssignment(e);
    }
    return callText(buildCall(e, ResultArgs::Show));
}

}  // namespace

std::string renderStep(const RecordedEvent& step) {
    return escapeLineBreaks(line(step));
}

}  // namespace vel
