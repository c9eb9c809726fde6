/*
 * Feeds JSON text to readScript and checks the steps, messages and crops that come back. Most
 * tests go through readSteps, which wraps step objects in a script of a given version, or through
 * readOne, which wants exactly one step. Tests that need the error text, a missing version or the
 * crop list call readScript themselves. Besides single fields they cover rules that span several
 * steps: sections must be contiguous, section names are made uniform, and the pauses of older
 * versions turn into sleep steps or move into mouse paths.
 */
#include "macro/script_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image.h"
#include "foundation/image_codec.h"
#include "foundation/key_table.h"
#include "macro/crop_library.h"

namespace vel {
namespace {

// Reads a script made of the given step objects (a JSON array body) at the given version.
std::vector<RecordedEvent> readSteps(const std::string& steps, int version = 4) {
    Recording recording;
    std::string error;
    const std::string text = "{\"version\":" + std::to_string(version) + ",\"events\":[" + steps + "]}";
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form. A failed read therefore still returns, and callers that index the result check its
    // size first.
    EXPECT_TRUE(readScript(recording, text, nullptr, &error)) << text << ": " << error;
    return recording.events;
}

RecordedEvent readOne(const std::string& step) {
    auto steps = readSteps(step);
    EXPECT_EQ(steps.size(), 1u) << step;
    // Taking the front of an empty list would be undefined, so a failed read yields a default
    // record and the test goes on to report its mismatches.
    return steps.empty() ? RecordedEvent{} : steps.front();
}

TEST(ScriptReader, RefusesBadScriptsWithTheirMessagesAndKeepsTheRecording) {
    struct Case {
        const char* text;
        const char* message;
    };
    // JSON offsets count from 0 and steps from 1. In the second text the closing bracket after the
    // comma is character 13, hence "offset 13", while a bad second step is called "event 2". Steps
    // 1, 1, 2, 1 show the contiguity rule: repeating a section number is fine until another one
    // comes between.
    const Case cases[] = {
        {"{", "invalid JSON at offset 1: expected a string key in object"},
        {"{\"events\":[1,]}", "invalid JSON at offset 13: unexpected character"},
        {"[]", "the script must contain an events array"},
        {"{}", "the script must contain an events array"},
        {"{\"events\":{}}", "the script must contain an events array"},
        {"{\"events\":[{\"t\":\"Sleep\"}]}", "event 1 has an unknown or missing type"},
        {"{\"events\":[{\"t\":\"sleep\"},5]}", "event 2 has an unknown or missing type"},
        {"{\"events\":[{\"t\":\"sleep\"},{\"x\":1}]}", "event 2 has an unknown or missing type"},
        {"{\"events\":[{\"t\":6}]}", "event 1 has an unknown or missing type"},
        {"{\"events\":[{\"t\":\"sleep\",\"recordingNode\":-1}]}", "recordingNode cannot be negative"},
        {R"({"events":[{"t":"sleep","recordingNode":1},{"t":"sleep","recordingNode":1},
            {"t":"sleep","recordingNode":2},{"t":"sleep","recordingNode":1}]})",
         "recordingNode 1 must be one contiguous block"},
        {R"({"events":[{"t":"sleep","recordingNode":3,"componentName":"A"},
            {"t":"sleep","recordingNode":3,"componentName":"B"}]})",
         "recordingNode 3 has conflicting section names"},
        // Contiguity is checked over all steps before names.
        {R"({"events":[{"t":"sleep","recordingNode":3,"componentName":"A"},
            {"t":"sleep","recordingNode":3,"componentName":"B"},{"t":"sleep","recordingNode":4},
            {"t":"sleep","recordingNode":3}]})",
         "recordingNode 3 must be one contiguous block"},
    };
    for (const auto& c : cases) {
        Recording recording;
        // Two placeholder steps make a partial write visible: a refused script must leave exactly
        // these two, even when its first step was good.
        recording.events.resize(2);
        std::string error;
        EXPECT_FALSE(readScript(recording, c.text, nullptr, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
        EXPECT_EQ(recording.events.size(), 2u) << "a failed read leaves the recording as it was";
    }
    Recording recording;
    EXPECT_FALSE(readScript(recording, "[]", nullptr, nullptr)) << "a null error pointer is allowed";
}

TEST(ScriptReader, ReadsEveryFieldOfAStep) {
    // The values differ from the fallbacks checked in the next test, so a key that was not read
    // shows up as a mismatch. Force is given as false and abort as true for that reason, being the
    // opposite of what an absent key gives.
    const RecordedEvent e = readOne(R"({"t":"clickimage","recordingNode":2,"componentName":"Login","label":"L1",
        "s":1.5,"smin":0.5,"smax":2,"kdelay":0.25,"kdmin":0.75,"kdmax":1.25,"hmin":0.9,"hmax":1.1,
        "key":"enter","btn":"middle","x":-5,"y":7,"wheel":-120,"xe":"${a}+1","ye":"${b}","rgnx":"r","intovar":"m",
        "role":3,"aimodel":"model","aireasoning":"high","aitemp":"0.2","dwell":45,"times":3,"clickgap":50,
        "clickjit":9,"holdjit":8,"duration":700,"kind":2,"spread":4,"wanderx":3,"wandery":2,"stopmoved":true,
        "atcursor":true,"pre":150,"rel":true,"humanize":true,"image":"ok button","images":["a",1,"b"],
        "targets":["ta"],"imagex":"'a' or 'b'","threshold":0.9,"timeout":2500,"settle":300,"gray":true,
        "hsv":[1,2,3,4,5,6],"minarea":20,"loopkind":6,"count":5,"ox":11,"oy":-12,"rx":10,"ry":20,"rw":30,"rh":40,
        "target":"T","var":"v","oneline":true,"ocrengine":1,"ocrpsm":7,"cmd":"ls -l","text":"hello",
        "percharms":15,"wait":true,"admin":true,"restart":true,"delay":9,"force":false,"abort":true,
        "unknown":"ignored"})");
    EXPECT_EQ(e.type, EventType::ClickImage);
    EXPECT_EQ(e.recordingNode, 2);
    EXPECT_EQ(e.componentName, "Login");
    EXPECT_EQ(e.label, "L1");
    EXPECT_EQ(e.s, 1.5);
    EXPECT_EQ(e.smin, 0.5);
    EXPECT_EQ(e.smax, 2.0);
    EXPECT_EQ(e.kdelay, 0.25);
    EXPECT_EQ(e.kdmin, 0.75);
    EXPECT_EQ(e.kdmax, 1.25);
    EXPECT_EQ(e.hmin, 0.9);
    EXPECT_EQ(e.hmax, 1.1);
    EXPECT_EQ(e.key, keyUsageFromName("enter"));
    // Without this line the check above could pass for the wrong reason, as an unknown key name
    // also reads as 0.
    EXPECT_NE(e.key, 0);
    EXPECT_EQ(e.btn, MouseButton::Middle);
    EXPECT_EQ(e.x, -5);
    EXPECT_EQ(e.y, 7);
    EXPECT_EQ(e.wheel, -120);
    EXPECT_EQ(e.xe, "${a}+1");
    EXPECT_EQ(e.ye, "${b}");
    EXPECT_EQ(e.rgnx, "r");
    EXPECT_EQ(e.intovar, "m");
    EXPECT_EQ(e.role, 3);
    EXPECT_EQ(e.aimodel, "model");
    EXPECT_EQ(e.aireasoning, "high");
    EXPECT_EQ(e.aitemp, "0.2");
    EXPECT_EQ(e.dwell, 45);
    EXPECT_EQ(e.times, 3);
    EXPECT_EQ(e.clickgap, 50);
    EXPECT_EQ(e.clickjit, 9);
    EXPECT_EQ(e.holdjit, 8);
    EXPECT_EQ(e.duration, 700);
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.spread, 4);
    EXPECT_EQ(e.wanderx, 3);
    EXPECT_EQ(e.wandery, 2);
    EXPECT_TRUE(e.stopmoved);
    EXPECT_TRUE(e.atcursor);
    EXPECT_EQ(e.pre, 150);
    EXPECT_TRUE(e.rel);
    EXPECT_TRUE(e.humanize);
    EXPECT_EQ(e.image, "ok button");
    // The number between the two names is dropped and leaves no gap, so the list has two entries.
    EXPECT_EQ(e.images, (std::vector<std::string>{"a", "b"}));
    // Only one target was given for the two images that remain, so the list is padded with an
    // empty one.
    EXPECT_EQ(e.targets, (std::vector<std::string>{"ta", ""}));
    EXPECT_EQ(e.imagex, "'a' or 'b'");
    EXPECT_EQ(e.threshold, 0.9);
    EXPECT_EQ(e.timeout, 2500);
    EXPECT_EQ(e.settle, 300);
    EXPECT_TRUE(e.gray);
    EXPECT_EQ(e.band, (HsvBand{true, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(e.minarea, 20);
    EXPECT_EQ(e.loopkind, LoopKind::IfImage);
    EXPECT_EQ(e.count, 5);
    EXPECT_EQ(e.ox, 11);
    EXPECT_EQ(e.oy, -12);
    // The region is assembled from the four separate keys rx, ry, rw and rh.
    EXPECT_EQ(e.region(), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(e.target, "T");
    EXPECT_EQ(e.var, "v");
    EXPECT_TRUE(e.oneline);
    EXPECT_EQ(e.ocrengine, 1);
    EXPECT_EQ(e.ocrpsm, 7);
    EXPECT_EQ(e.cmd, "ls -l");
    EXPECT_EQ(e.text, "hello");
    EXPECT_EQ(e.percharms, 15);
    EXPECT_TRUE(e.wait);
    EXPECT_TRUE(e.admin);
    EXPECT_TRUE(e.restart);
    EXPECT_EQ(e.delay, 9);
    EXPECT_FALSE(e.force);
    EXPECT_TRUE(e.abort);
    EXPECT_TRUE(e.path.empty()) << "only mousemove steps read a path";
}

TEST(ScriptReader, AbsentOrMistypedKeysTakeTheReaderValues) {
    // Every key present with the wrong JSON kind must read like an absent key.
    const std::string wrongKinds = R"({"t":"click","recordingNode":"2","componentName":5,"s":"1","dwell":"9",
        "times":2.5,"key":13,"btn":1,"humanize":1,"abort":"yes","force":0,"threshold":"0.5","hsv":"1,2,3,4,5,6",
        "images":"a","targets":["x"],"cmd":7,"ocrengine":"1","x":1e10,"y":null})";
    // Running both steps through the same checks is what proves that a mistyped key and an absent
    // one are alike.
    for (const std::string& step : {std::string(R"({"t":"click"})"), wrongKinds}) {
        const RecordedEvent e = readOne(step);
        EXPECT_EQ(e.recordingNode, 0) << step;
        EXPECT_EQ(e.componentName, "");
        EXPECT_EQ(e.s, 0.0);
        EXPECT_EQ(e.dwell, 60) << "the reader's dwell differs from the record's default";
        EXPECT_EQ(e.times, 1);
        EXPECT_EQ(e.key, 0);
        EXPECT_EQ(e.btn, MouseButton::Left);
        EXPECT_FALSE(e.humanize);
        EXPECT_FALSE(e.abort) << "the reader's abort differs from the record's default";
        EXPECT_TRUE(e.force);
        EXPECT_EQ(e.threshold, 0.8);
        EXPECT_FALSE(e.band.enabled);
        EXPECT_TRUE(e.images.empty());
        EXPECT_TRUE(e.targets.empty()) << "targets are read only beside an images array";
        EXPECT_EQ(e.cmd, "");
        EXPECT_EQ(e.ocrengine, -1);
        EXPECT_EQ(e.x, 0);
        EXPECT_EQ(e.y, 0);
        EXPECT_EQ(e.clickgap, 120);
        EXPECT_EQ(e.timeout, 5000);
        EXPECT_EQ(e.minarea, 16);
        EXPECT_EQ(e.count, 2);
        EXPECT_EQ(e.pre, 200);
        EXPECT_EQ(e.ocrpsm, -1);
    }
    // An unknown key name does not refuse the script but leaves the key at 0, and the case of a
    // known name does not matter.
    EXPECT_EQ(readOne(R"({"t":"click","key":"no such key"})").key, 0);
    EXPECT_EQ(readOne(R"({"t":"click","key":"ENTER"})").key, keyUsageFromName("enter"));
}

TEST(ScriptReader, ClampsOutOfRangeValues) {
    struct Case {
        const char* member;
        // A pointer to member lets one table cover many fields, provided they are all int32_t.
        int32_t RecordedEvent::*field;
        int32_t expected;
    };
    // Three different treatments appear here. Most fields are raised to a lowest value, and kind
    // is held at both ends, so 7 gives 3 and 0 gives 1. The OCR engine and the role fall back
    // instead of moving to the nearest value: engine 3 gives -1, not 2, and role 1 gives 0. A
    // negative dwell is kept as it is. Times of 0 also stays 0, although an absent key gives 1.
    const Case cases[] = {
        {"\"times\":0", &RecordedEvent::times, 0},
        {"\"times\":-3", &RecordedEvent::times, 0},
        {"\"clickgap\":0", &RecordedEvent::clickgap, 0},
        {"\"clickjit\":-1", &RecordedEvent::clickjit, 0},
        {"\"holdjit\":-1", &RecordedEvent::holdjit, 0},
        {"\"duration\":-5", &RecordedEvent::duration, 0},
        {"\"spread\":-2", &RecordedEvent::spread, 0},
        {"\"wanderx\":-2", &RecordedEvent::wanderx, 0},
        {"\"wandery\":-2", &RecordedEvent::wandery, 0},
        {"\"settle\":-1", &RecordedEvent::settle, 0},
        {"\"count\":1", &RecordedEvent::count, 2},
        {"\"count\":3", &RecordedEvent::count, 3},
        {"\"minarea\":0", &RecordedEvent::minarea, 1},
        {"\"minarea\":-9", &RecordedEvent::minarea, 1},
        {"\"minarea\":2", &RecordedEvent::minarea, 2},
        {"\"kind\":7", &RecordedEvent::kind, 3},
        {"\"kind\":0", &RecordedEvent::kind, 1},
        {"\"ocrengine\":3", &RecordedEvent::ocrengine, -1},
        {"\"ocrengine\":-2", &RecordedEvent::ocrengine, -1},
        {"\"ocrengine\":2", &RecordedEvent::ocrengine, 2},
        {"\"role\":1", &RecordedEvent::role, 0},
        {"\"role\":2", &RecordedEvent::role, 2},
        {"\"dwell\":-4", &RecordedEvent::dwell, -4},
    };
    for (const auto& c : cases) {
        const RecordedEvent e = readOne(std::string("{\"t\":\"click\",") + c.member + "}");
        EXPECT_EQ(e.*c.field, c.expected) << c.member;
    }
    // Loop kinds must land on a known enumerator whatever number the script holds: -1 reads as
    // Repeat and 13 as IfNoColor.
    EXPECT_EQ(readOne(R"({"t":"loopstart","loopkind":13})").loopkind, LoopKind::IfNoColor);
    EXPECT_EQ(readOne(R"({"t":"loopstart","loopkind":-1})").loopkind, LoopKind::Repeat);
}

TEST(ScriptReader, KeysWithRulesOfTheirOwn) {
    // Colour band: six or more elements switch it on, clamped; fewer leave it off.
    EXPECT_EQ(readOne(R"({"t":"waitcolor","hsv":[10,50,50,20,255,255]})").band,
              (HsvBand{true, 10, 50, 50, 20, 255, 255}));
    EXPECT_EQ(readOne(R"({"t":"waitcolor","hsv":[10,50]})").band, HsvBand{});
    // Hue stops at 179 and the other two at 255, so 300 and 400 both become 179, 999 becomes 255
    // and -5 becomes 0. The seventh element is ignored.
    EXPECT_EQ(readOne(R"({"t":"waitcolor","hsv":[300,-5,0,400,999,999,7]})").band,
              (HsvBand{true, 179, 0, 0, 179, 255, 255}));
    EXPECT_EQ(readOne(R"({"t":"waitcolor","hsv":[10,"x",30,40,50,60]})").band, (HsvBand{true, 10, 0, 30, 40, 50, 60}))
        << "a bad element keeps its slot's start value";

    // Wait-any targets follow the images list.
    EXPECT_EQ(readOne(R"({"t":"waitany","images":["a","b"],"targets":["x","y","z"]})").targets,
              (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(readOne(R"({"t":"waitany","images":["a","b"],"targets":["x"]})").targets,
              (std::vector<std::string>{"x", ""}));
    // A bad target leaves an empty entry in its place, unlike a bad image name, which is removed.
    // Dropping it would move "y" over to the first image.
    EXPECT_EQ(readOne(R"({"t":"waitany","images":["a","b"],"targets":[1,"y"]})").targets,
              (std::vector<std::string>{"", "y"}));
    EXPECT_TRUE(readOne(R"({"t":"waitany","images":[],"targets":["x"]})").targets.empty());

    // Reasoning falls back to the older key.
    EXPECT_EQ(readOne(R"({"t":"visionask","aieffort":"low"})").aireasoning, "low");
    // An empty string counts as not given here, so the older key still applies.
    EXPECT_EQ(readOne(R"({"t":"visionask","aireasoning":"","aieffort":"low"})").aireasoning, "low");
    EXPECT_EQ(readOne(R"({"t":"visionask","aireasoning":"hi","aieffort":"low"})").aireasoning, "hi");

    // An open step without "cmd" takes "path"; other kinds do not.
    EXPECT_EQ(readOne(R"({"t":"openpath","path":"/tmp"})").cmd, "/tmp");
    EXPECT_EQ(readOne(R"({"t":"openpath","path":"/tmp","cmd":"/home"})").cmd, "/home");
    // The fallback depends on the key being present, not on its value being usable: a "cmd" of the
    // wrong type blocks "path" and reads as empty.
    EXPECT_EQ(readOne(R"({"t":"openpath","path":"/tmp","cmd":1})").cmd, "");
    EXPECT_EQ(readOne(R"({"t":"runcommand","path":"/tmp"})").cmd, "");
}

TEST(ScriptReader, MouseMovePathsAndHumanize) {
    const RecordedEvent plain = readOne(R"({"t":"mousemove","x":3,"y":4})");
    EXPECT_TRUE(plain.humanize) << "a plain move is human-like unless told otherwise";
    EXPECT_FALSE(readOne(R"({"t":"mousemove","humanize":false})").humanize);

    const RecordedEvent one = readOne(R"({"t":"mousemove","x":1,"y":2,"path":[[10,20,0.5]]})");
    EXPECT_FALSE(one.humanize);
    // The last point of a path overrides the step's own x and y, so 1 and 2 give way to 10 and 20.
    EXPECT_EQ(one.x, 10);
    EXPECT_EQ(one.y, 20);
    EXPECT_EQ(one.path, (std::vector<PathPoint>{{10, 20, 0.5}}));

    const RecordedEvent mixed =
        readOne(R"({"t":"mousemove","x":1,"y":2,"path":[[1,2,0.1],[3,4],5,[5.5,6,"t"],[7,8,0.2,9]]})");
    // Entries with fewer than three elements and entries that are no array are left out. Within a
    // kept entry, a bad element reads as 0, so [5.5,6,"t"] becomes {0, 6, 0}, and a fourth element
    // is ignored.
    EXPECT_EQ(mixed.path, (std::vector<PathPoint>{{1, 2, 0.1}, {0, 6, 0}, {7, 8, 0.2}}));
    EXPECT_EQ(mixed.x, 7);
    EXPECT_EQ(mixed.y, 8);

    const RecordedEvent empty = readOne(R"({"t":"mousemove","x":1,"y":2,"path":[]})");
    EXPECT_FALSE(empty.humanize) << "a path key, even empty, switches the default off";
    // With no points there is no last one to take a position from, so the step's own coordinates
    // stand.
    EXPECT_EQ(empty.x, 1);
    EXPECT_TRUE(readOne(R"({"t":"click","path":[[1,2,3]]})").path.empty());
}

// Reduces steps to kind and sleep length, enough to show where a sleep was inserted and how long
// it is.
std::vector<std::pair<EventType, double>> kindsAndSleeps(const std::vector<RecordedEvent>& steps) {
    std::vector<std::pair<EventType, double>> out;
    for (const auto& step : steps) {
        out.emplace_back(step.type, step.s);
    }
    return out;
}

TEST(ScriptReader, OldVersionsTurnPausesIntoSleeps) {
    using Steps = std::vector<std::pair<EventType, double>>;
    const auto click = EventType::Click;
    const auto sleep = EventType::Sleep;

    // Version 3: the pause follows its step.
    EXPECT_EQ(kindsAndSleeps(readSteps(R"({"t":"click","d":0.5},{"t":"click"})", 3)),
              (Steps{{click, 0}, {sleep, 0.5}, {click, 0}}));
    // Version 2: the pause came before its step, so the first one is dropped.
    EXPECT_EQ(kindsAndSleeps(readSteps(R"({"t":"click","d":0.5},{"t":"click","d":1})", 2)),
              (Steps{{click, 0}, {sleep, 1}, {click, 0}}));
    // "version" 3.5 is not an integer and counts as 1.
    Recording recording;
    // The record is reused by the next read, which works because a successful read replaces the
    // earlier steps.
    ASSERT_TRUE(readScript(recording, R"({"version":3.5,"events":[{"t":"click","d":0.5},{"t":"click","d":1}]})",
                           nullptr, nullptr));
    EXPECT_EQ(kindsAndSleeps(recording.events), (Steps{{click, 0}, {sleep, 1}, {click, 0}}));
    // Missing version is 1 as well.
    ASSERT_TRUE(readScript(recording, R"({"events":[{"t":"click","d":0.5},{"t":"click","d":1}]})", nullptr, nullptr));
    // Two clicks and one sleep: the 0.5 before the first click is dropped and the 1 comes between
    // them.
    EXPECT_EQ(recording.events.size(), 3u);
    // Version 4 ignores "d".
    EXPECT_EQ(kindsAndSleeps(readSteps(R"({"t":"click","d":0.5},{"t":"click","d":1})", 4)),
              (Steps{{click, 0}, {click, 0}}));
    // Non-positive pauses insert nothing.
    EXPECT_EQ(readSteps(R"({"t":"click","d":0},{"t":"click","d":-1},{"t":"click","d":"2"})", 3).size(), 3u);

    // Version 2 with a path: the pauses move into the path points; no sleep is inserted.
    const auto moved = readSteps(R"({"t":"mousemove","d":0.2,"path":[[0,0,0.1],[5,5,0.3]]},{"t":"click","d":0.4})", 2);
    ASSERT_EQ(moved.size(), 2u);
    // Delays move one place forward in time order, since version 2 stored them before the point
    // they belonged to. The first point takes the 0.3 of the second, and the last takes the 0.4 of
    // the click that follows. The leading 0.2 and 0.1 came before anything had happened and are
    // dropped.
    EXPECT_EQ(moved[0].path, (std::vector<PathPoint>{{0, 0, 0.3}, {5, 5, 0.4}}));
    EXPECT_EQ(moved[1].type, click);

    // An inserted sleep is a default record apart from its kind and length.
    const auto v3 = readSteps(R"({"t":"click","d":0.5,"label":"x"},{"t":"click"})", 3);
    ASSERT_EQ(v3.size(), 3u);
    EXPECT_EQ(v3[1].label, "");
    // A dwell of 30 and abort switched on are the record's own defaults. Had the sleep been read
    // like a scripted step, they would be 60 and false.
    EXPECT_EQ(v3[1].dwell, 30);
    EXPECT_TRUE(v3[1].abort);
}

TEST(ScriptReader, InsertedSleepsJoinTheSectionOfTheFollowingStep) {
    // Two steps of one section with a pause between them stay one section.
    const auto steps = readSteps(R"({"t":"click","recordingNode":1,"componentName":"Start","d":0.5},
        {"t":"click","recordingNode":1,"d":0.25},{"t":"click","recordingNode":2,"componentName":"End","d":1})",
                                 3);
    // Three clicks and a sleep after each one. Indexing below depends on this count.
    ASSERT_EQ(steps.size(), 6u);
    // The sleep at index 1 lies within section 1 and the one at index 3 already belongs to section
    // 2. The second click came without a name and takes "Start" from its section. The last sleep
    // has no step after it to copy from, so it ends up with node 0.
    const std::pair<int32_t, const char*> expected[] = {{1, "Start"}, {1, "Start"}, {1, "Start"},
                                                        {2, "End"},   {2, "End"},   {0, ""}};
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].recordingNode, expected[i].first) << i;
        EXPECT_EQ(steps[i].componentName, expected[i].second) << i;
    }
    EXPECT_EQ(steps[3].type, EventType::Sleep);
    EXPECT_EQ(steps[3].s, 0.25) << "a pause at the end of a section opens the next one";
    EXPECT_EQ(steps[5].type, EventType::Sleep) << "the pause after the last step belongs to no section";
}

TEST(ScriptReader, SectionNamesAreMadeUniform) {
    const auto steps = readSteps(R"({"t":"click","recordingNode":1,"componentName":"A"},
        {"t":"click","recordingNode":1,"componentName":" A\t"},{"t":"click","recordingNode":1},
        {"t":"click","recordingNode":0,"componentName":"gone"},
        {"t":"click","recordingNode":2,"componentName":"  "},{"t":"click","recordingNode":2},
        {"t":"click","recordingNode":3,"componentName":"\n B \n"})");
    // Names are trimmed, and a step without one takes its section's name, so the first three
    // agree. Node 0 is no section and loses its name. A name of blanks alone is the exception: it
    // stays as written and is not passed on to the unnamed step beside it.
    const char* names[] = {"A", "A", "A", "", "  ", "", "B"};
    ASSERT_EQ(steps.size(), 7u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].componentName, names[i]) << i;
    }
    EXPECT_TRUE(readSteps("").empty()) << "an empty events array is a valid script";
}

TEST(ScriptReader, ReadsTheScriptsOwnCropsWhenAsked) {
    Image picture;
    picture.width = 3;
    picture.height = 2;
    // Six pixels fill the 3 by 2 picture; the encoder is given a complete image, whose width is
    // checked again after the round trip.
    picture.pixels.assign(6, 0xFF336699u);
    const std::string png = encodeBase64(encodePng(picture));
    // Of the five entries only the first and the last are usable. An empty name, a picture that
    // cannot be decoded and a bare number are each passed over without failing the read. The
    // second step is bad on purpose, so the read fails after the crops have been taken.
    const std::string text = R"({"images":[{"name":"ok","x":1,"y":2,"w":3,"h":4,"png":")" + png +
                             R"("},{"name":"","png":")" + png + R"("},{"name":"no picture","png":"@@@"},7,
        {"name":"Ok","png":")" +
                             png + R"("}],"events":[{"t":"click"},{"t":"bogus"}]})";
    // Starts with five entries so that a list merely added to would show the wrong size.
    std::vector<Crop> crops(5);
    Recording recording;
    std::string error;
    // A refused script keeps the recording but not the crops, so a caller that must preserve its
    // crop list has to read into a separate one.
    EXPECT_FALSE(readScript(recording, text, &crops, &error));
    EXPECT_EQ(error, "event 2 has an unknown or missing type");
    ASSERT_EQ(crops.size(), 2u) << "the list is refilled before the steps are read";
    EXPECT_EQ(crops[0].name, "ok");
    // The rectangle comes from the script's own numbers and is not checked against the picture: it
    // says 4 high while the image has 2 rows.
    EXPECT_EQ((Rect{crops[0].x, crops[0].y, crops[0].w, crops[0].h}), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(crops[0].image.width, 3);
    EXPECT_EQ(crops[1].name, "Ok") << "no duplicate test here";

    // An "images" value that is no array does not fail the script; it counts as no crops, and the
    // old list is still emptied.
    EXPECT_TRUE(readScript(recording, R"({"images":5,"events":[]})", &crops, &error));
    EXPECT_TRUE(crops.empty());
}

}  // namespace
}  // namespace vel
