// The read-text step over scripted OCR engines and a scripted screen: what it reads, where, and what it
// stores or fails with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ocr/fake_ocr_engines.h"
#include "../vision/vision_fixtures.h"
#include "executor_test_support.h"
#include "ocr/ocr.h"

namespace vel::test {
namespace {

using vision::test::noise;

// An all-zero rectangle, the default, means no region: the step then reads the whole capture.
RecordedEvent readText(const std::string& var, Rect region = {}) {
    RecordedEvent event = step(EventType::ReadText);
    event.abort = false;  // the script's default for this step
    event.var = var;
    event.rx = region.x;
    event.ry = region.y;
    event.rw = region.w;
    event.rh = region.h;
    return event;
}

// The placeholder keeps a variable that was never stored apart from one stored as empty text, a
// difference several tests here depend on.
std::string var(ExecutorHarness& h, const std::string& name) { return h.player.variable(name).value_or("<unset>"); }

// The fake engines and the default engine are shared by the whole process. Each test therefore
// starts from reset fakes with engine 1, which the fakes record as "tesseract", and the default
// goes back to 0 afterwards so that other tests are not affected.
class ReadTextStep : public testing::Test {
protected:
    void SetUp() override {
        resetFakeOcrEngines();
        ocr::setDefaultEngine(1);
    }
    void TearDown() override { ocr::setDefaultEngine(0); }
};

// The capture starts at desktop column -1920, so a region at x = 100 begins at column 100 + 1920 =
// 2020 of the capture. The engine receives only the cut-out, whose own origin is 0,0, and the
// offset says where that cut-out lies in the capture.
TEST_F(ReadTextStep, RegionIsMovedIntoTheCapturesCoordinates) {
    fakeOcrEngines().answer = linesResult({"Ready"});
    ExecutorHarness h;
    h.screen.show(frameAt(noise(2600, 300, 1), {-1920, 0}));
    RecordedEvent read = readText("status", Rect{100, 100, 300, 40});
    read.ocrpsm = 7;
    EXPECT_EQ(h.play({read, mark("after")}), "after");
    EXPECT_EQ(h.player.lastError(), "");
    // The check has to stop the test here, because the next line takes the first element of the
    // list.
    ASSERT_EQ(fakeOcrEngines().calls.size(), 1u);
    const FakeOcrEngines::Call& call = fakeOcrEngines().calls[0];
    EXPECT_EQ(call.engine, "tesseract");
    EXPECT_EQ(call.picture, (Rect{0, 0, 300, 40}));
    EXPECT_EQ(call.offset, (Point{2020, 100}));
    EXPECT_EQ(call.pageMode, 7);
    EXPECT_FALSE(call.noDictionary);
    EXPECT_EQ(call.whitelist, "");
    EXPECT_EQ(var(h, "status"), "Ready");
    EXPECT_EQ(h.screen.captures(), 1);
}

// A region reaching past the capture reads the part inside it, with line boxes placed from that part; one far
// outside (near the end of the coordinate range, on a desktop starting left of 0) reads nothing and goes on.
TEST_F(ReadTextStep, RegionIsCutToTheCapture) {
    struct Case {
        const char* name;
        Rect region;
        bool reads;
        Rect picture;
        Point offset;
    };
    // Desktop x = -2000 is column -80 of the capture, so 80 of the 300 columns are lost and 220
    // remain. Rows 280 to 320 overrun a height of 300, which leaves 20. For the far right region,
    // 2147483600 + 1920 is more than a 32-bit integer holds, and the sum must not wrap round into
    // the picture.
    const Case cases[] = {
        {"reaching past the left edge", {-2000, 100, 300, 40}, true, {0, 0, 220, 40}, {0, 100}},
        {"reaching past the bottom", {0, 280, 50, 40}, true, {0, 0, 50, 20}, {1920, 280}},
        {"far right of everything", {2147483600, 0, 300, 40}, false, {}, {}},
        {"far left of everything", {-2147483600, 0, 300, 40}, false, {}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Recorded calls pile up across plays, so each row starts afresh. The reset comes before
        // the answer is set, since it would otherwise discard it.
        resetFakeOcrEngines();
        fakeOcrEngines().answer = linesResult({"Ready"});
        ExecutorHarness h;
        h.screen.show(frameAt(noise(2600, 300, 1), {-1920, 0}));
        EXPECT_EQ(h.play({readText("status", row.region), mark("after")}), "after");
        EXPECT_EQ(h.player.lastError(), "");
        // Reading nothing still stores: the variable must be empty, not "<unset>". The row ends
        // here because there is no call to look at.
        if (!row.reads) {
            EXPECT_TRUE(fakeOcrEngines().calls.empty());
            EXPECT_EQ(var(h, "status"), "");
            continue;
        }
        ASSERT_EQ(fakeOcrEngines().calls.size(), 1u);
        EXPECT_EQ(fakeOcrEngines().calls[0].picture, row.picture);
        EXPECT_EQ(fakeOcrEngines().calls[0].offset, row.offset);
    }
}

// Lines are joined with a newline, or with a space when oneline is set, and the step's text field
// holds a method chain for the result. Only the line breaks are replaced: a carriage return at the
// end of a line is kept. With abort off, finding no text is a success that stores an empty value.
TEST_F(ReadTextStep, WhatIsStored) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool oneline;
        const char* methods;
        const char* stored;
    };
    const Case cases[] = {
        {"lines as read", {"Hello", "World"}, false, "", "Hello\nWorld"},
        {"one line", {"Hello", "World"}, true, "", "Hello World"},
        {"methods", {"Hello", "World"}, true, ".to_upper()", "HELLO WORLD"},
        {"carriage returns stay", {"a\r", "b"}, true, "", "a\r b"},
        {"nothing read", {}, false, "", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        resetFakeOcrEngines().answer = linesResult(row.lines);
        ExecutorHarness h;
        h.screen.show(frameAt(noise(200, 100, 2)));
        RecordedEvent read = readText("t");
        read.oneline = row.oneline;
        read.text = row.methods;
        EXPECT_EQ(h.play({read, mark("after")}), "after");
        EXPECT_EQ(var(h, "t"), row.stored);
        ASSERT_EQ(fakeOcrEngines().calls.size(), 1u);
        EXPECT_EQ(fakeOcrEngines().calls[0].picture, (Rect{0, 0, 200, 100}));  // no region: the whole capture
    }
}

// The capture counts pin the order of the checks. A missing variable or an engine that cannot run
// is reported before the screen is touched, so 0 captures; the other rows fail only after trying
// one. An engine that fails without a message gets a general one.
TEST_F(ReadTextStep, Failures) {
    struct Case {
        const char* name;
        RecordedEvent step;
        bool screen;
        bool tesseractReady;
        const char* tesseractError;
        const char* error;
        int captures;
    };
    RecordedEvent abortOnNothing = readText("price");
    abortOnNothing.abort = true;
    RecordedEvent badMethod = readText("price");
    badMethod.text = ".no_such_method()";
    const Case cases[] = {
        {"no variable", readText(""), true, true, "", "read_text has no variable to store into", 0},
        {"engine failed", readText("price"), true, false, "Tesseract failed to start", "Tesseract failed to start", 0},
        {"engine failed silently", readText("price"), true, false, "", "OCR is not available in this build", 0},
        {"no capture", readText("price"), false, true, "", "could not capture the screen to read text from", 1},
        {"nothing read, abort", abortOnNothing, true, true, "", "no text found to read into \"price\"", 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FakeOcrEngines& fakes = resetFakeOcrEngines();
        fakes.tesseractReady = row.tesseractReady;
        fakes.tesseractError = row.tesseractError;
        ExecutorHarness h;
        if (row.screen) h.screen.show(frameAt(noise(100, 50, 3)));
        EXPECT_EQ(h.play({row.step, mark("never")}), "");
        EXPECT_EQ(h.player.lastError(), row.error);
        EXPECT_EQ(h.screen.captures(), row.captures);
    }

    // This case needs recognised text for the method to work on, so it stands outside the table.
    // The variable must remain unset: a failing method chain stores nothing, not even the raw
    // text.
    resetFakeOcrEngines().answer = linesResult({"12"});
    ExecutorHarness h;
    h.screen.show(frameAt(noise(100, 50, 3)));
    EXPECT_EQ(h.play({badMethod, mark("never")}), "");
    EXPECT_EQ(h.player.lastError().rfind("read_text price: ", 0), 0u) << h.player.lastError();
    EXPECT_EQ(h.player.variable("price"), std::nullopt);
}

// The step names an engine that cannot run: nothing is read and nothing is wrong, while the default engine
// is available.
TEST_F(ReadTextStep, AnEngineOfTheStepThatCannotRunReadsNothing) {
    // An answer is set up on purpose, so that falling back to the default engine would show as
    // "never" in the variable and as a recorded call.
    fakeOcrEngines().answer = linesResult({"never"});
    ExecutorHarness h;
    h.screen.show(frameAt(noise(100, 50, 4)));
    RecordedEvent read = readText("t");
    read.ocrengine = 2;
    // Storing "before" first proves that the step overwrites the variable with empty text and does
    // not just skip it.
    EXPECT_EQ(h.play({setVar("t", "before"), read, mark("after")}), "after");
    EXPECT_EQ(h.player.lastError(), "");
    EXPECT_EQ(var(h, "t"), "");
    EXPECT_TRUE(fakeOcrEngines().calls.empty());
}

}  // namespace
}  // namespace vel::test
