// A tiny program for the sealed-macro tests: loads its own sealed macro and reads it, then prints the
// document as JSON on standard output. Exit status 0 read, 1 no macro, 2 the container failed, 3 the
// document failed (the message on standard output).
#include <cstdio>
#include <string>

#include "foundation/json_writer.h"
#include "macro/macro_document.h"

namespace {

using vel::json::Value;

// Flattens a colour band into seven values told apart only by position: the enabled flag, the
// three low bounds, then the three high ones. An enabled band from 10, 50, 50 to 20, 255, 255
// becomes [true, 10, 50, 50, 20, 255, 255], so swapping two names in the list changes the output
// without any error.
Value band(const vel::HsvBand& b) {
    Value v;
    v.push_back(Value(b.enabled));
    for (int32_t bound : {b.hLo, b.sLo, b.vLo, b.hHi, b.sHi, b.vHi}) {
        v.push_back(Value(bound));
    }
    return v;
}

Value describe(const vel::MacroDocument& d) {
    Value v;
    v["title"] = Value(d.title);
    v["repeat"] = Value(d.repeat);
    v["speed"] = Value(d.speed);
    v["ocrEngine"] = Value(d.ocrEngine);
    v["ocrPageMode"] = Value(d.ocrPageMode);
    v["allMonitors"] = Value(d.allMonitors);
    v["controls"] = Value(d.controls);
    v["runKey"] = Value(d.runKey);
    v["pauseKey"] = Value(d.pauseKey);
    v["stopKey"] = Value(d.stopKey);
    v["showIcon"] = Value(d.showIcon);
    v["maskWindow"] = Value(d.maskWindow);
    // The four key repeat settings share one array, so the order of these calls is the output
    // format.
    v["keyRepeat"].push_back(Value(d.keyRepeat.enabled));
    v["keyRepeat"].push_back(Value(d.keyRepeat.delayMs));
    v["keyRepeat"].push_back(Value(d.keyRepeat.rate));
    v["keyRepeat"].push_back(Value(d.keyRepeat.jitterMs));
    v["hasMonitors"] = Value(d.hasMonitors);
    v["cycleMs"] = Value(d.cycleMs);
    v["gapMs"] = Value(d.gapMs);
    v["botToken"] = Value(d.botToken);
    v["chatId"] = Value(d.chatId);
    v["discordWebhook"] = Value(d.discordWebhook);
    // A recording with no steps never enters the loop below, so this line is what puts the key in
    // the output at all. The crops and rows further down rely on the same step.
    v["steps"].asArray();
    for (const auto& e : d.recording.events) {
        Value step;
        // Kinds are written by script name, which keeps the output independent of the numbers
        // behind the enum.
        step["t"] = Value(std::string(vel::eventTypeName(e.type)));
        step["label"] = Value(e.label);
        step["section"] = Value(e.recordingNode);
        step["x"] = Value(e.x);
        step["s"] = Value(e.s);
        v["steps"].push_back(std::move(step));
    }
    v["crops"].asArray();
    for (const auto& c : d.crops.crops) {
        Value crop;
        crop["name"] = Value(c.name);
        // The stored rectangle and the size of the picture itself are kept apart because the two
        // need not agree.
        crop["rect"].push_back(Value(c.x));
        crop["rect"].push_back(Value(c.y));
        crop["rect"].push_back(Value(c.w));
        crop["rect"].push_back(Value(c.h));
        crop["size"].push_back(Value(c.image.width));
        crop["size"].push_back(Value(c.image.height));
        v["crops"].push_back(std::move(crop));
    }
    v["rows"].asArray();
    for (const auto& r : d.monitorRows) {
        Value row;
        row["id"] = Value(r.id);
        row["on"] = Value(r.on);
        row["image"] = Value(r.image);
        row["message"] = Value(r.message);
        // Nine switches packed by position; a new one belongs at the end, or the later ones shift
        // under whoever compares them by index.
        row["flags"].push_back(Value(r.popup));
        row["flags"].push_back(Value(r.telegram));
        row["flags"].push_back(Value(r.discord));
        row["flags"].push_back(Value(r.shot));
        row["flags"].push_back(Value(r.stop));
        row["flags"].push_back(Value(r.gray));
        row["flags"].push_back(Value(r.gone));
        row["flags"].push_back(Value(r.ai));
        row["flags"].push_back(Value(r.every));
        row["region"].push_back(Value(r.region.x));
        row["region"].push_back(Value(r.region.y));
        row["region"].push_back(Value(r.region.w));
        row["region"].push_back(Value(r.region.h));
        row["band"] = band(r.band);
        row["ask"] = Value(r.ask);
        row["aiModel"] = Value(r.aiModel);
        row["aiReasoning"] = Value(r.aiReasoning);
        row["aiTemp"] = Value(r.aiTemp);
        row["checkMs"] = Value(r.checkMs);
        row["threshold"] = Value(r.threshold);
        row["startMs"] = Value(r.startMs);
        v["rows"].push_back(std::move(row));
    }
    return v;
}

}  // namespace

int main() {
    std::string error;
    // An empty text has two meanings, and only the error string separates them: still empty gives
    // status 1, filled in gives status 2.
    const std::string text = vel::loadEmbeddedMacro(&error);
    if (text.empty()) {
        std::fputs(error.c_str(), stdout);
        return error.empty() ? 1 : 2;
    }
    vel::MacroDocument document;
    if (!vel::readMacroDocument(document, text, &error)) {
        // Messages share standard output with the JSON, so a caller has to look at the exit status
        // before parsing what was printed.
        std::fputs(error.c_str(), stdout);
        return 3;
    }
    std::fputs(vel::json::dump(describe(document), false, 4).c_str(), stdout);
    return 0;
}
