/*
 * Fetches the macro stored in a program file and turns its JSON text into a MacroDocument. Both
 * load functions read the same resource, one through the program's own resources and one from a
 * named file, and hand the outcome to openMacroResource, which opens the container and returns the
 * document text. readMacroDocument then takes such text, checks its format number before touching
 * the document, and fills in the settings, the script, the crops and the monitor rows in that
 * order.
 */
#include "macro/macro_document.h"

#include <utility>

#include "foundation/json_parser.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "macro/json_fields.h"
#include "macro/script_reader.h"
#include "macro/sealed_container.h"
#include "platform/files/program_resources.h"

namespace vel {
namespace {

using json::Value;

// Formats 1 to 14 all go through the same reading code, where a field that a document lacks takes
// the default given to its getter.
constexpr int32_t kNewestFormat = 14;

// `position` counts from 1 and only serves to name a row without an id: the third row in the list
// becomes b3.
MonitorRow readRow(const Value& o, size_t position) {
    MonitorRow row;
    const auto text = [&](const char* key) { return o.get(key).getString(""); };
    const auto flag = [&](const char* key, bool fallback) { return o.get(key).getBool(fallback); };
    const auto integer = [&](const char* key) { return o.get(key).getInt(0); };
    row.id = text("id");
    row.on = flag("on", true);
    row.image = text("image");
    row.message = text("message");
    row.popup = flag("popup", false);
    row.telegram = flag("telegram", false);
    row.discord = flag("discord", false);
    row.shot = flag("shot", false);
    // A picture has to go somewhere: a row that asks for one without naming a chat sends it to Telegram.
    if (row.shot && !row.telegram && !row.discord) {
        row.telegram = true;
    }
    row.stop = flag("stop", false);
    row.region = Rect{integer("rx"), integer("ry"), integer("rw"), integer("rh")};
    row.gray = flag("gray", false);
    // The fallback band is switched off, so a row filters by colour only when its "hsv" is an
    // array of at least six elements.
    row.band = readHsvBand(o.get("hsv"), HsvBand{});
    row.gone = flag("gone", false);
    row.checkMs = integer("checkms");
    row.startMs = integer("startms");
    row.threshold = o.get("threshold").getNumber(0.8);
    row.ai = flag("ai", false);
    row.ask = text("ask");
    row.every = flag("every", false);
    row.aiModel = text("aimodel");
    row.aiReasoning = text("aireasoning");
    row.aiTemp = text("aitemp");
    if (row.id.empty()) {
        row.id = "b" + decimalText(static_cast<int64_t>(position));
    }
    return row;
}

// The document of a macro resource as read (read, bytes, readError), or empty with a message in error.
std::string openMacroResource(bool read, const std::vector<std::uint8_t>& bytes, const std::string& readError,
                              std::string* error) {
    // Cleared first because the message is what tells the two empty results apart: with no message
    // the program simply has no macro, with one the macro could not be read.
    if (error != nullptr) {
        error->clear();
    }
    if (!read) {
        if (readError.empty()) return {};  // the template: a whole program file without a macro
        // The section table sits at the very end of the file, so a copy cut short anywhere loses it: such a file
        // is damaged, not a template, and saying so tells the user to copy it again.
        log(LogLevel::Warn, "The program's macro resource could not be read: " + readError);
        failWith(error, "The macro in this program could not be read: this program file is damaged or incomplete "
                        "(an interrupted copy leaves it so); copy it again.");
        return {};
    }
    const std::string container(bytes.begin(), bytes.end());
    std::string document;
    std::string containerError;
    if (!openMacroContainer(container, document, &containerError)) {
        failWith(error, "The macro in this program could not be read: " + containerError);
        return {};
    }
    return document;
}

}  // namespace

std::string loadEmbeddedMacro(std::string* error) {
    std::vector<std::uint8_t> bytes;
    std::string readError;
    const bool read = platform::readProgramResource("VELMARONMACRO", 1, bytes, readError);
    return openMacroResource(read, bytes, readError, error);
}

std::string loadSealedMacro(const std::string& programFile, std::string* error) {
    std::vector<std::uint8_t> bytes;
    std::string readError;
    const bool read = platform::readResourceFromFile(programFile, "VELMARONMACRO", 1, bytes, readError);
    return openMacroResource(read, bytes, readError, error);
}

bool readMacroDocument(MacroDocument& document, std::string_view text, std::string* error) {
    Value root;
    json::ParseError parseError;
    if (!json::parse(text, root, &parseError) || !root.isObject()) {
        // Text that parses but holds, say, an array at the top leaves no parser message, so a
        // reason is supplied here.
        const std::string reason = parseError.message.empty() ? "document is not an object" : parseError.message;
        return failWith(error, "the embedded macro is damaged: " + reason);
    }
    // A missing format reads as 0 and is refused like one above the newest, before any field of
    // `document` has changed.
    const int32_t format = root.get("format").getInt(0);
    if (format < 1 || format > kNewestFormat) {
        return failWith(error, "this macro was exported by a newer version of Velmaron (format " + decimalText(format) +
                                   ") and cannot be played here.");
    }

    document.title = root.get("title").getString("");
    document.repeat = root.get("repeat").getInt(1);
    document.speed = root.get("speed").getNumber(1.0);
    document.ocrEngine = root.get("ocrengine").getInt(0);
    document.ocrPageMode = root.get("ocrpsm").getInt(0);
    // This flag and "noicon" are stored as the exception and inverted here, so a document without
    // them uses all monitors and shows the icon.
    document.allMonitors = !root.get("primaryonly").getBool(false);
    document.controls = root.get("controls").getBool(false);
    document.runKey = root.get("runkey").getString("");
    document.pauseKey = root.get("pausekey").getString("");
    document.stopKey = root.get("stopkey").getString("");
    document.showIcon = !root.get("noicon").getBool(false);
    document.maskWindow = root.get("maskwindow").getBool(false);

    // Reset first, so that a document object used again does not keep the key repeat of the macro
    // read before.
    document.keyRepeat = KeyRepeatSettings{};
    const Value& keyRepeat = root.get("keyrepeat");
    // The presence of the object is itself the switch; no separate enabled field is read, and an
    // empty object turns the repeat on with the defaults.
    if (keyRepeat.isObject()) {
        document.keyRepeat.enabled = true;
        document.keyRepeat.delayMs = keyRepeat.get("delayMs").getInt(500);
        document.keyRepeat.rate = keyRepeat.get("rate").getNumber(31.0);
        document.keyRepeat.jitterMs = keyRepeat.get("jitterMs").getNumber(0.0);
    }
    // Written as a negated test so that NaN is caught along with 0 and negative speeds.
    if (!(document.speed > 0)) {
        document.speed = 1.0;
    }

    std::string scriptError;
    // On failure the settings above have already been replaced while the crops and monitor rows
    // are still the former ones, so a caller must not use `document` after false.
    if (!readScript(document.recording, root.get("recording"), nullptr, &scriptError)) {
        return failWith(error, scriptError);
    }
    // The result is ignored on purpose of the flow: a missing or malformed crop library does not
    // make the whole document fail.
    document.crops.load(root.get("crops"));

    // Cleared before the section is looked for, so rows of an earlier macro do not survive. The
    // timings and chat settings are written only when the section exists, so hasMonitors has to be
    // checked before they are used.
    document.monitorRows.clear();
    document.hasMonitors = false;
    if (root.has("monitors")) {
        const Value& monitors = root.get("monitors");
        document.cycleMs = monitors.get("cycleMs").getInt(1000);
        document.gapMs = monitors.get("gapMs").getInt(0);
        document.botToken = monitors.get("botToken").getString("");
        document.chatId = monitors.get("chatId").getString("");
        document.discordWebhook = monitors.get("discordWebhook").getString("");
        const auto& rows = monitors.get("rows").items();
        for (size_t i = 0; i < rows.size(); ++i) {
            document.monitorRows.push_back(readRow(rows[i], i + 1));
        }
        // A section without rows counts as no monitors, even though its timings and chat settings
        // have been read.
        document.hasMonitors = !document.monitorRows.empty();
    }
    return true;
}

}  // namespace vel
