/*
 * Feeds JSON texts to the document reader and checks the resulting settings, steps, monitor rows
 * and crops, or the exact refusal message. Most tests state only the members they care about:
 * doc() adds a valid format and an empty script around them, and readOk() reads the result and
 * reports any error. The cases show that a missing or mistyped setting falls back to its default,
 * while a bad format or script refuses the whole document. The last test asks the running test
 * program itself for a macro, which it does not have.
 */
#include "macro/macro_document.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/base64.h"
#include "foundation/image.h"
#include "foundation/image_codec.h"

namespace vel {
namespace {

// A document text: the members given plus a format and an empty script unless they are given.
std::string doc(const std::string& members) {
    std::string text = "{";
    // This is a plain text search, not a parse, so the quoted name suppresses the default wherever
    // it occurs in the members, even inside a nested object.
    if (members.find("\"format\"") == std::string::npos) {
        text += "\"format\":14,";
    }
    if (members.find("\"recording\"") == std::string::npos) {
        text += "\"recording\":{\"version\":4,\"events\":[]},";
    }
    text += members;
    // JSON allows no comma before the closing brace. With empty members the text ends in the comma
    // added after the script, which is removed here.
    if (text.back() == ',') {
        text.pop_back();
    }
    return text + "}";
}

// For documents that must be accepted. A failure is recorded along with the members that caused
// it, but the test goes on with whatever the document holds by then.
MacroDocument readOk(const std::string& members) {
    MacroDocument document;
    std::string error;
    EXPECT_TRUE(readMacroDocument(document, doc(members), &error)) << members << ": " << error;
    return document;
}

// The checks run in a fixed order: the text must parse, be an object, have a supported format and
// then hold a valid script. The first one to fail supplies the message.
TEST(MacroDocument, RefusesDamagedOrNewerDocuments) {
    struct Case {
        std::string text;
        const char* message;
    };
    // A format that is missing or not a whole number is reported as 0, so {} and 2.5 give the same
    // text. {"format":1} passes the format check and fails only for want of a script. Steps are
    // counted from 1 in the messages, so the first one is "event 1".
    const Case cases[] = {
        {"", "the embedded macro is damaged: unexpected end of input"},
        {"{\"format\":1", "the embedded macro is damaged: expected ',' or '}' in object"},
        {"[]", "the embedded macro is damaged: document is not an object"},
        {"5", "the embedded macro is damaged: document is not an object"},
        {"{}", "this macro was exported by a newer version of Velmaron (format 0) and cannot be played here."},
        {doc("\"format\":15"),
         "this macro was exported by a newer version of Velmaron (format 15) and cannot be played here."},
        {doc("\"format\":-3"),
         "this macro was exported by a newer version of Velmaron (format -3) and cannot be played here."},
        {doc("\"format\":2.5"),
         "this macro was exported by a newer version of Velmaron (format 0) and cannot be played here."},
        {doc("\"format\":0"),
         "this macro was exported by a newer version of Velmaron (format 0) and cannot be played here."},
        {"{\"format\":1}", "the script must contain an events array"},
        {doc("\"recording\":{\"events\":[{\"t\":\"jump\"}]}"), "event 1 has an unknown or missing type"},
        {doc("\"recording\":{\"events\":[{\"t\":\"click\",\"recordingNode\":-2}]}"),
         "recordingNode cannot be negative"},
    };
    for (const auto& c : cases) {
        // Document and error are new for each case, so nothing left by an earlier refusal can make
        // a later one pass.
        MacroDocument document;
        std::string error;
        EXPECT_FALSE(readMacroDocument(document, c.text, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
    MacroDocument document;
    EXPECT_FALSE(readMacroDocument(document, "[]", nullptr)) << "a null error pointer is allowed";
    // Format 1 is accepted once an events array is present.
    EXPECT_TRUE(readOk("\"format\":1").recording.events.empty());
}

// The first half reads a document without any settings, and the rest changes one or a few settings
// at a time.
TEST(MacroDocument, SettingsTakeTheirDefaultsAndFewClamps) {
    const MacroDocument defaults = readOk("");
    EXPECT_EQ(defaults.title, "");
    EXPECT_EQ(defaults.repeat, 1);
    EXPECT_EQ(defaults.speed, 1.0);
    EXPECT_EQ(defaults.ocrEngine, 0);
    EXPECT_EQ(defaults.ocrPageMode, 0);
    EXPECT_TRUE(defaults.allMonitors);
    EXPECT_FALSE(defaults.controls);
    EXPECT_TRUE(defaults.showIcon);
    EXPECT_FALSE(defaults.maskWindow);
    EXPECT_FALSE(defaults.keyRepeat.enabled);
    EXPECT_FALSE(defaults.hasMonitors);
    EXPECT_EQ(defaults.cycleMs, 1000);
    EXPECT_EQ(defaults.gapMs, 0);
    EXPECT_TRUE(defaults.crops.crops.empty());

    // A speed of zero or below is replaced by 1.0, just like a value that is not a number.
    for (const char* speed : {"0", "-2", "\"fast\"", "null"}) {
        EXPECT_EQ(readOk(std::string("\"speed\":") + speed).speed, 1.0) << speed;
    }
    EXPECT_EQ(readOk("\"speed\":0.25").speed, 0.25);
    // Repeat and the page mode, by contrast, keep negative values as they are.
    EXPECT_EQ(readOk("\"repeat\":-1").repeat, -1);
    EXPECT_EQ(readOk("\"ocrengine\":9,\"ocrpsm\":-4").ocrPageMode, -4);

    // The presence of an object is what turns key repeat on, even an empty one, which then takes
    // 500, 31 and 0. The values true and 1 are not objects and leave it off.
    const MacroDocument repeatOn = readOk("\"keyrepeat\":{}");
    EXPECT_TRUE(repeatOn.keyRepeat.enabled);
    EXPECT_EQ(repeatOn.keyRepeat.delayMs, 500);
    EXPECT_EQ(repeatOn.keyRepeat.rate, 31.0);
    EXPECT_EQ(repeatOn.keyRepeat.jitterMs, 0.0);
    const MacroDocument repeatSet = readOk("\"keyrepeat\":{\"delayMs\":250,\"rate\":20.5,\"jitterMs\":3.5}");
    EXPECT_EQ(repeatSet.keyRepeat.delayMs, 250);
    EXPECT_EQ(repeatSet.keyRepeat.rate, 20.5);
    EXPECT_EQ(repeatSet.keyRepeat.jitterMs, 3.5);
    EXPECT_FALSE(readOk("\"keyrepeat\":true").keyRepeat.enabled);
    EXPECT_FALSE(readOk("\"keyrepeat\":1").keyRepeat.enabled);

    // The document's name for this setting has the opposite sense of the field, so true in the
    // text gives false here. The same holds for "noicon" and showIcon.
    EXPECT_FALSE(readOk("\"primaryonly\":true").allMonitors);
    EXPECT_TRUE(readOk("\"noicon\":1").showIcon) << "only a JSON bool counts";
    EXPECT_FALSE(readOk("\"noicon\":true").showIcon);
}

// Each of the six rows tests one rule: a picture without a chat, a row with its own id, a full
// band, a band that is too short, a row that is not an object, and an empty id.
TEST(MacroDocument, MonitorRows) {
    const MacroDocument document = readOk(R"("monitors":{"cycleMs":500,"gapMs":20,"botToken":"tok","chatId":"42",
        "discordWebhook":"https://hook","rows":[
        {"image":"a","shot":true},
        {"id":"mine","shot":true,"discord":true},
        {"hsv":[10,20,30,200,300,-5]},
        {"hsv":[1,2,3]},
        7,
        {"id":""}]})");
    EXPECT_TRUE(document.hasMonitors);
    EXPECT_EQ(document.cycleMs, 500);
    EXPECT_EQ(document.gapMs, 20);
    EXPECT_EQ(document.botToken, "tok");
    EXPECT_EQ(document.chatId, "42");
    EXPECT_EQ(document.discordWebhook, "https://hook");
    const auto& rows = document.monitorRows;
    ASSERT_EQ(rows.size(), 6u);
    // A generated id uses the row's position counted from 1, and rows with an id of their own
    // count as well. The third row is therefore "b3" although only one id was generated before it.
    // An empty id is treated as missing.
    const char* ids[] = {"b1", "mine", "b3", "b4", "b5", "b6"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, ids[i]) << i;
    }
    EXPECT_TRUE(rows[0].telegram) << "a picture with no chat named goes to Telegram";
    // This row also sends a picture, but it names Discord, so the fallback to Telegram does not
    // apply.
    EXPECT_FALSE(rows[1].telegram);
    EXPECT_TRUE(rows[1].discord);
    // The six numbers are the lower hue, saturation and value followed by the upper three. The
    // upper hue of 200 is cut to 179, 300 to 255, and -5 is raised to 0. Giving the band also
    // switches it on.
    EXPECT_EQ(rows[2].band, (HsvBand{true, 10, 20, 30, 179, 255, 0}));
    // Three numbers do not make a band, so the row keeps the default one instead of a half-filled
    // one.
    EXPECT_EQ(rows[3].band, HsvBand{});
    // A row that is not an object is made of the defaults.
    EXPECT_TRUE(rows[4].on);
    EXPECT_EQ(rows[4].threshold, 0.8);
    EXPECT_TRUE(rows[4].region.empty());

    // Without rows there is nothing to monitor, but the chat details are still read, so they do
    // not depend on hasMonitors.
    const MacroDocument noRows = readOk(R"("monitors":{"rows":[],"botToken":"t","chatId":"c","discordWebhook":"w"})");
    EXPECT_FALSE(noRows.hasMonitors);
    EXPECT_EQ(noRows.botToken, "t");
    EXPECT_EQ(noRows.chatId, "c");
    EXPECT_EQ(noRows.discordWebhook, "w");
    EXPECT_EQ(noRows.cycleMs, 1000);
    EXPECT_FALSE(readOk(R"("monitors":{"rows":{"a":{}}})").hasMonitors);
}

TEST(MacroDocument, CropsComeOnlyFromTheDocumentsLibrary) {
    Image picture;
    picture.width = 2;
    picture.height = 2;
    // Four pixels fill the 2 by 2 picture.
    picture.pixels.assign(4, 0xFF0000FFu);
    const std::string png = encodeBase64(encodePng(picture));
    // The same picture is placed once among the script's images and once in the crop library, so
    // the lookups below show which of the two places is read.
    const MacroDocument document = readOk(R"("recording":{"version":4,"events":[],"images":[{"name":"script crop",
        "png":")" + png + R"("}]},"crops":{"crops":[{"name":"  Ok   button ","x":5,"y":6,"w":2,"h":2,"png":")" +
                                          png + R"("},{"name":"empty picture","png":""}]})");
    ASSERT_EQ(document.crops.crops.size(), 2u);
    // The lookup ignores case, outer spaces and repeated inner spaces, so "  Ok   button " is
    // found as "ok button".
    const Crop* ok = document.crops.find("ok button");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->x, 5);
    EXPECT_EQ(ok->image.width, 2);
    EXPECT_EQ(document.crops.find("script crop"), nullptr) << "the script's own images are never read";
    // A crop without picture data keeps its place in the library, so its name can still be found.
    EXPECT_NE(document.crops.find("empty picture"), nullptr);

    // Crops of the wrong shape give an empty library, and the document is still accepted.
    for (const char* crops : {"[1]", "\"x\"", "{\"crops\":7}"}) {
        EXPECT_TRUE(readOk(std::string("\"crops\":") + crops).crops.crops.empty()) << crops;
    }
}

// One document using every step kind and every monitor-row field.
TEST(MacroDocument, ReadsACompleteDocumentFieldByField) {
    std::string events;
    // The order matters: the loop further down casts each index to EventType, so this list must
    // follow the order of the enumerators. A new step kind has to be added at the matching place.
    const char* kinds[] = {"keydown",    "keyup",     "mousemove",    "mousedown",  "mouseup",     "mousewheel",
                           "sleep",      "keypress",  "click",        "typetext",   "waitimage",   "clickimage",
                           "readtext",   "goto",      "runcommand",   "openpath",   "systempower", "messagebox",
                           "confirmbox", "loopstart", "loopend",      "notify",     "comment",     "setvar",
                           "marker",     "loopbreak", "loopcontinue", "logmessage", "visionask",   "waitany",
                           "waitcolor",  "clickcolor"};
    // Labels and section numbers are derived from the index so that every step can be checked by
    // the same formula. The integer division puts eight steps in a section: index 7 gives 1 and
    // index 8 gives 2.
    for (size_t i = 0; i < std::size(kinds); ++i) {
        events += std::string(i ? "," : "") + "{\"t\":\"" + kinds[i] + "\",\"label\":\"s" + std::to_string(i) +
                  "\",\"recordingNode\":" + std::to_string(i / 8 + 1) + ",\"componentName\":\"part" +
                  std::to_string(i / 8 + 1) + "\"}";
    }
    // This text is complete, so it goes to the reader directly and not through doc(). The unknown
    // member "extra" at its end must not cause a refusal.
    const std::string text = R"({"format":14,"title":"Daily report","repeat":3,"speed":1.5,"ocrengine":1,"ocrpsm":6,
        "primaryonly":true,"controls":true,"runkey":"Ctrl+F4","pausekey":"disabled","stopkey":"Alt+F6",
        "noicon":true,"maskwindow":true,"keyrepeat":{"delayMs":300,"rate":25,"jitterMs":2},
        "recording":{"version":4,"events":[)" +
                             events + R"(]},
        "monitors":{"cycleMs":750,"gapMs":15,"botToken":"bt","chatId":"ci","discordWebhook":"dw","rows":[
          {"id":"r1","on":false,"image":"logo","message":"Logo seen","popup":true,"telegram":true,"discord":true,
           "shot":true,"stop":true,"rx":1,"ry":2,"rw":300,"rh":200,"gray":true,"hsv":[5,6,7,8,9,10],"gone":true,
           "ai":true,"ask":"Is a dialog open?","every":true,"aimodel":"m1","aireasoning":"low","aitemp":"0.3",
           "checkms":-1,"threshold":0.95,"startms":2500}]},
        "extra":"ignored"})";
    MacroDocument d;
    std::string error;
    ASSERT_TRUE(readMacroDocument(d, text, &error)) << error;
    EXPECT_EQ(d.title, "Daily report");
    EXPECT_EQ(d.repeat, 3);
    EXPECT_EQ(d.speed, 1.5);
    EXPECT_EQ(d.ocrEngine, 1);
    EXPECT_EQ(d.ocrPageMode, 6);
    EXPECT_FALSE(d.allMonitors);
    EXPECT_TRUE(d.controls);
    EXPECT_EQ(d.runKey, "Ctrl+F4");
    EXPECT_EQ(d.pauseKey, "disabled");
    EXPECT_EQ(d.stopKey, "Alt+F6");
    EXPECT_FALSE(d.showIcon);
    EXPECT_TRUE(d.maskWindow);
    EXPECT_TRUE(d.keyRepeat.enabled);
    EXPECT_EQ(d.keyRepeat.delayMs, 300);
    EXPECT_EQ(d.keyRepeat.rate, 25.0);
    EXPECT_EQ(d.keyRepeat.jitterMs, 2.0);

    // The count is asserted first because the loop indexes the events by the position of their
    // names.
    ASSERT_EQ(d.recording.events.size(), std::size(kinds));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const RecordedEvent& e = d.recording.events[i];
        EXPECT_EQ(e.type, static_cast<EventType>(i)) << kinds[i];
        EXPECT_EQ(e.label, "s" + std::to_string(i));
        EXPECT_EQ(e.recordingNode, static_cast<int32_t>(i / 8 + 1));
        EXPECT_EQ(e.componentName, "part" + std::to_string(i / 8 + 1));
    }

    EXPECT_TRUE(d.hasMonitors);
    EXPECT_EQ(d.cycleMs, 750);
    EXPECT_EQ(d.gapMs, 15);
    EXPECT_EQ(d.botToken, "bt");
    EXPECT_EQ(d.chatId, "ci");
    EXPECT_EQ(d.discordWebhook, "dw");
    // The row is taken by index next, so a missing one has to stop the test here.
    ASSERT_EQ(d.monitorRows.size(), 1u);
    const MonitorRow& r = d.monitorRows[0];
    EXPECT_EQ(r.id, "r1");
    EXPECT_FALSE(r.on);
    EXPECT_EQ(r.image, "logo");
    EXPECT_EQ(r.message, "Logo seen");
    EXPECT_TRUE(r.popup);
    EXPECT_TRUE(r.telegram);
    EXPECT_TRUE(r.discord);
    EXPECT_TRUE(r.shot);
    EXPECT_TRUE(r.stop);
    EXPECT_EQ(r.region, (Rect{1, 2, 300, 200}));
    EXPECT_TRUE(r.gray);
    // The text has no separate switch for the band, so the leading true comes from "hsv" being
    // given.
    EXPECT_EQ(r.band, (HsvBand{true, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(r.gone);
    EXPECT_TRUE(r.ai);
    EXPECT_EQ(r.ask, "Is a dialog open?");
    EXPECT_TRUE(r.every);
    EXPECT_EQ(r.aiModel, "m1");
    EXPECT_EQ(r.aiReasoning, "low");
    EXPECT_EQ(r.aiTemp, "0.3");
    // A negative check interval is kept and not raised to zero.
    EXPECT_EQ(r.checkMs, -1);
    EXPECT_EQ(r.threshold, 0.95);
    EXPECT_EQ(r.startMs, 2500);
}

TEST(MacroDocument, ProgramWithoutAMacroIsTheEmptyTemplate) {
    // The starting text proves that the call clears an old error. An empty result with an empty
    // error means that there is no macro, while damage would leave a message.
    std::string error = "stale";
    EXPECT_EQ(loadEmbeddedMacro(&error), "");
    EXPECT_EQ(error, "");
    // The error pointer may be null for callers that do not need the reason.
    EXPECT_EQ(loadEmbeddedMacro(nullptr), "");
}

}  // namespace
}  // namespace vel
