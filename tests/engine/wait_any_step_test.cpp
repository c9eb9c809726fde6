// The wait-any step on a scripted screen: priority, settle time, labels, results and giving up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vision/vision_fixtures.h"
#include "engine/wait_any_step.h"
#include "executor_test_support.h"
#include "macro/crop_library.h"

namespace vel::test {
namespace {

using vision::test::noise;
using vision::test::paste;

// The last argument differs for each crop and from the 20 used for the background in screenWith,
// so a crop matches only where it was pasted.
const Image kA = noise(30, 20, 21);
const Image kB = noise(30, 20, 22);
const Image kC = noise(30, 20, 23);

Crop cropOf(const std::string& name, const Image& picture) {
    Crop crop;
    crop.name = name;
    crop.image = picture;
    return crop;
}

// A screen showing the crops whose letters are in `shown`, A at x 10, B at 100, C at 200.
vision::CaptureFrame screenWith(const std::string& shown) {
    // A fresh background is built on each call. The crops are 30 pixels wide and start at x 10,
    // 100 and 200, so they cannot overlap and every combination of letters gives a valid screen.
    Image screen = noise(300, 100, 20);
    if (shown.find('A') != std::string::npos) paste(screen, kA, 10, 10);
    if (shown.find('B') != std::string::npos) paste(screen, kB, 100, 10);
    if (shown.find('C') != std::string::npos) paste(screen, kC, 200, 10);
    return frameAt(screen);
}

RecordedEvent waitAny(std::vector<std::string> images, int settleMs = 0, int timeoutMs = 3000) {
    RecordedEvent event = step(EventType::WaitAny);
    event.images = std::move(images);
    event.targets = {"la", "lb", "lc"};
    // Keeps one label per crop. A single crop leaves only "la", and an empty list leaves no labels
    // at all. The size has to be read from event.images, because the parameter has already been
    // moved from.
    event.targets.resize(event.images.size());
    event.settle = settleMs;
    event.timeout = timeoutMs;
    event.abort = true;
    event.intovar = "r";
    return event;
}

// The steps after a wait-any: one label per crop, each tracing its own name.
std::vector<RecordedEvent> withLabels(RecordedEvent wait) {
    // Each label block leaves through "end", so a run traces a single name. "none" would show up
    // if the step went on to the next one instead of jumping. The "lc" block needs no jump because
    // "end" follows it directly.
    return {wait,           mark("none"), jump("end"), labelled("la"), mark("A"), jump("end"),
            labelled("lb"), mark("B"),    jump("end"), labelled("lc"), mark("C"), labelled("end")};
}

// Holds the crops that the tests look up by name. "okbutton" has the same picture as "B", so a
// test that finds it can tell whether the result carries the name asked for or merely one with the
// same picture.
class WaitAnyStep : public ::testing::Test {
protected:
    WaitAnyStep() {
        library.add(cropOf("A", kA));
        library.add(cropOf("B", kB));
        library.add(cropOf("C", kC));
        library.add(cropOf("okbutton", kB));
    }
    // The harness is given a plain pointer to this library. The fixture outlives the harnesses
    // declared in the test bodies, and gtest builds a new fixture for each test, so a crop added
    // in one test does not reach another.
    vision::CropLibrary library;
};

TEST_F(WaitAnyStep, PriorityAndSettleTime) {
    struct Case {
        const char* name;
        std::vector<vision::CaptureFrame> frames;
        int settleMs;
        const char* taken;
        // Bounds on the time of the whole run. A lower bound of 480 leaves 20 ms of slack under
        // the 500 ms settle time, while an upper bound of 400 or 450 proves that the settle time
        // was cut short or not used.
        double leastMs, mostMs;
    };
    // In the third row the first look finds C and holds it. The next look finds B, which stands
    // earlier in the list and replaces C, and B is taken once the time counted from C's find is
    // over. In the fourth row A heads the list, so nothing better can come and waiting on is
    // pointless.
    const Case cases[] = {
        {"both shown: the first wins at once, settle or not", {screenWith("AB")}, 500, "A", 0, 400},
        {"no settle: the first found in list order wins at once", {screenWith("C")}, 0, "C", 0, 400},
        {"a later find of higher priority is held instead, without a new settle time",
         {screenWith("C"), screenWith("BC")},
         500,
         "B",
         480,
         900},
        {"the first crop ends the settle time at once", {screenWith("C"), screenWith("AC")}, 500, "A", 0, 450},
        {"the held crop wins when the settle time is over", {screenWith("C")}, 500, "C", 480, 900},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExecutorHarness h;
        h.player.cropLibrary = &library;
        h.screen.script(row.frames);
        const int64_t startNs = steadyNowNs();
        // The trace shows which label was jumped to, and the variable checked below shows which
        // name was stored. Both must agree on the winner.
        EXPECT_EQ(h.play(withLabels(waitAny({"A", "B", "C"}, row.settleMs))), row.taken);
        const double tookMs = msBetween(startNs, steadyNowNs());
        EXPECT_GE(tookMs, row.leastMs);
        EXPECT_LT(tookMs, row.mostMs);
        EXPECT_EQ(h.player.variable("r").value_or(""), row.taken);
    }
}

// The time-out limits the search for a first crop, not the wait for a better one. C is found
// before 700 ms and held, so the step still succeeds when its 1500 ms of settling end.
TEST_F(WaitAnyStep, AHeldCropWaitsOutItsSettleTimePastTheTimeOut) {
    ExecutorHarness h;
    h.player.cropLibrary = &library;
    h.screen.show(screenWith("C"));
    const int64_t startNs = steadyNowNs();
    // The time-out leaves the first look (three searches) room to finish on a busy machine: a search past it
    // gives up. The settle time lies well past the time-out.
    EXPECT_EQ(h.play(withLabels(waitAny({"A", "B", "C"}, 1500, 700))), "C");
    // 1480 is far above the 700 ms time-out, so a step that took the held crop at the time-out
    // would fail here. The missing 20 ms are slack for the clock.
    EXPECT_GE(msBetween(startNs, steadyNowNs()), 1480);
    EXPECT_EQ(h.player.lastError(), "");
}

TEST_F(WaitAnyStep, FoundCropIsStoredByItsExpandedNameAndAnEmptyLabelGoesOn) {
    ExecutorHarness h;
    LogCapture log;
    h.player.cropLibrary = &library;
    h.screen.show(screenWith("B"));
    RecordedEvent wait = waitAny({"A", "${which}button"});
    // Replaces the labels from waitAny. The second crop, the one on the screen, gets an empty
    // label, so finding it jumps nowhere.
    wait.targets = {"la", ""};
    // The step falls through to "next" and then runs on past the label "la", which stops nothing,
    // hence "next A" and not "next" alone.
    EXPECT_EQ(h.play({setVar("which", "ok"), wait, mark("next"), labelled("la"), mark("A")}), "next A");
    EXPECT_EQ(h.player.variable("r").value_or(""), "okbutton");
    // The plain x is the centre of the match: B starts at 100 and is 30 wide, so 100 + 15 = 115.
    // The top_left values keep the corner itself, here y 10.
    EXPECT_EQ(h.player.variable("r.x").value_or(""), "115");
    EXPECT_EQ(h.player.variable("r.top_left.y").value_or(""), "10");
    EXPECT_TRUE(log.has("INFO Wait-any: found \"okbutton\""));
}

TEST_F(WaitAnyStep, GiveUpMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> images;
        bool withLibrary;
        const char* message;
        // Whether the screen is captured before the step gives up. Mistakes in the step itself
        // have to be reported without a capture.
        bool looks;
    };
    const Case cases[] = {
        {"not found", {"A", "${which}"}, true, "none of \"A\", \"b\" appeared within 0 ms", true},
        {"a missing crop, before any look", {"A", "Nope"}, true, "no crop named \"Nope\"", false},
        {"nothing to look for", {}, true, "no crops to look for", false},
        {"no library", {"A"}, false, "no crop library available", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExecutorHarness h;
        LogCapture log;
        if (row.withLibrary) h.player.cropLibrary = &library;
        h.screen.show(screenWith("C"));
        // A time-out of 0 still allows one look, as the "not found" row requires at least one
        // capture.
        RecordedEvent wait = waitAny(row.images, 0, 0);
        EXPECT_EQ(h.play({setVar("which", "b"), setVar("r.1.x", "kept"), wait, mark("never")}), "");
        EXPECT_EQ(h.player.lastError(), row.message);
        EXPECT_TRUE(log.has(std::string("WARN Wait-any step gave up: ") + row.message));
        EXPECT_EQ(h.screen.captures() > 0, row.looks);
        // The fallback "<unset>" tells a missing variable from an empty one: after giving up, the
        // result variables must exist and be empty, so later steps do not read an old find.
        EXPECT_EQ(h.player.variable("r").value_or("<unset>"), "");
        EXPECT_EQ(h.player.variable("r.center.x").value_or("<unset>"), "");
    }

    // Not found with a target: the run jumps there and goes on without an error.
    ExecutorHarness h;
    h.player.cropLibrary = &library;
    h.screen.show(screenWith(""));
    RecordedEvent wait = waitAny({"A"}, 0, 0);
    // The crop list holds only "A", whose own label is "la". Reaching "C" can therefore come only
    // from this target of the step itself.
    wait.target = "lc";
    EXPECT_EQ(h.play(withLabels(wait)), "C");
    EXPECT_EQ(h.player.lastError(), "");
}

// A crop whose picture this program cannot read at all is no "not found": even with a target, the run ends with
// the reason and no screen is looked at.
TEST_F(WaitAnyStep, CropThatCannotBeReadFailsTheRun) {
    // The crop has a name and a reason but no picture. The reason must come back word for word as
    // the error of the run.
    Crop unreadable;
    unreadable.name = "Tiff";
    unreadable.unreadable = "the TIFF picture \"Tiff\" cannot be read: libtiff.so.6 is missing";
    library.add(unreadable);
    ExecutorHarness h;
    h.player.cropLibrary = &library;
    h.screen.show(screenWith("A"));
    // The lower-case "tiff" still finds the crop "Tiff", so names are matched without regard to
    // case. "A" is on the screen and first in the list, yet the run fails, which shows that the
    // whole list is checked before the first look.
    RecordedEvent wait = waitAny({"A", "tiff"}, 0, 0);
    wait.target = "lc";
    EXPECT_EQ(h.play(withLabels(wait)), "");
    EXPECT_EQ(h.player.lastError(), unreadable.unreadable);
    EXPECT_TRUE(h.player.failed.load());
    EXPECT_EQ(h.screen.captures(), 0);
}

}  // namespace
}  // namespace vel::test
