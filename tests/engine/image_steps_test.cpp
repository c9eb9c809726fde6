// Image steps and image conditions on a scripted screen: where they search, what they click and store,
// how they give up.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>

#include "engine/image_steps.h"
#include "executor_test_support.h"
#include "macro/crop_library.h"
#include "../vision/vision_fixtures.h"

namespace vel::test {
namespace {

using vision::test::filled;
using vision::test::noise;
using vision::test::paste;

// Builds a crop in memory. When `saved` is left out, its width and height are zero, which counts
// as no saved place, so a step that names the crop searches the whole screen.
Crop cropOf(const std::string& name, Image picture, Rect saved = {}) {
    Crop crop;
    crop.name = name;
    crop.image = std::move(picture);
    crop.x = saved.x;
    crop.y = saved.y;
    crop.w = saved.w;
    crop.h = saved.h;
    return crop;
}

// Both waits are zero so that a test's time is spent only on the search. `abort` starts out false:
// a step that gives up lets the run go on unless the test sets it, and tests that expect an error
// must do so.
RecordedEvent imageStep(EventType type, const std::string& image, int timeoutMs = 1000) {
    RecordedEvent event = step(type);
    event.image = image;
    event.timeout = timeoutMs;
    event.abort = false;
    event.pre = 0;
    event.dwell = 0;
    return event;
}

// A copy with every tenth pixel replaced: still found (score about 0.9), yet worse than an exact copy.
Image blurred(const Image& picture) {
    // In a 30 by 20 picture, 60 of the 600 pixels change. The fixed seed makes the damage the same
    // on every run, and the OR keeps each replaced pixel opaque, so only its colour differs.
    Image copy = picture;
    std::mt19937 random(99);
    for (size_t i = 0; i < copy.pixels.size(); i += 10) copy.pixels[i] = static_cast<uint32_t>(random()) | 0xFF000000u;
    return copy;
}

// The three crops use different noise seeds, so that a search for one does not hit another. Some
// steps name a crop in lower case, such as "a" for "A": looking up a crop ignores case, and those
// tests depend on it.
class ImageSteps : public ::testing::Test {
protected:
    // The player gets only a pointer, so crops that a test adds to `library` later are seen as
    // well. A second harness inside a test starts without a library and must be given this pointer
    // itself.
    ImageSteps() {
        library.add(cropOf("A", a));
        library.add(cropOf("B", b));
        library.add(cropOf("C", c));
        h.player.cropLibrary = &library;
    }

    // "<unset>" keeps a variable that was never stored apart from one stored as empty text.
    // Not-found results rely on that difference, because their members exist but are empty.
    std::string var(const std::string& name) { return h.player.variable(name).value_or("<unset>"); }
    // With no move traced it returns a point that no test expects, so a missing move shows up as a
    // failed comparison instead of a read past the end of an empty vector.
    Point lastMove() {
        const auto moves = h.backend.only(InputCall::Move);
        return moves.empty() ? Point{-9999, -9999} : moves.back().point;
    }

    const Image a = noise(30, 20, 11);
    const Image b = noise(30, 20, 12);
    const Image c = noise(30, 20, 13);
    // Must stay declared before `h`. Members are destroyed in reverse order, so the harness and
    // its player go first, while the library they point to still exists.
    vision::CropLibrary library;
    ExecutorHarness h;
};

// The margin on each side is twice the saved size on that axis but at least 80, and the result is
// then cut to the screen. The axes are treated separately, and a crop without a saved size gives
// an empty rectangle.
TEST(SearchArea, GrowsBySizeAtLeast80AndStopsAtTheScreen) {
    struct Case {
        Rect saved, screen, area;
    };
    // First row: twice 30 is 60, so 80 applies, giving x 500 - 80 = 420 and width 30 + 160 = 190.
    // Second row: twice 100 is 200, giving x 300 and width 500. Third row: 10 - 80 is cut to 0 and
    // the right edge stays at 120. Fifth row: the area starts at 4920, beyond the right edge at
    // 1920, so its width becomes 0 and not negative.
    const Case cases[] = {
        {{500, 400, 30, 20}, {0, 0, 1920, 1080}, {420, 320, 190, 180}},       // margins of at least 80
        {{500, 400, 100, 50}, {0, 0, 1920, 1080}, {300, 300, 500, 250}},      // twice the size
        {{10, 1050, 30, 20}, {0, 0, 1920, 1080}, {0, 970, 120, 110}},         // cut at the edges
        {{-1900, 10, 30, 20}, {-1920, 0, 3840, 1080}, {-1920, 0, 130, 110}},  // a screen left of the primary
        {{5000, 10, 30, 20}, {0, 0, 1920, 1080}, {4920, 0, 0, 110}},          // saved off screen: nothing left
        {{500, 400, 0, 20}, {0, 0, 1920, 1080}, {0, 0, 0, 0}},                // no saved size
    };
    for (const Case& row : cases) {
        EXPECT_EQ(searchAreaAround(row.saved, row.screen), row.area) << row.saved.x << "," << row.saved.y;
    }
}

TEST_F(ImageSteps, ClickImageClicksTheCentrePlusOffsetAndStoresTheUnshiftedRectangle) {
    Image screen = noise(400, 300, 1);
    paste(screen, a, 100, 50);
    // A corner away from the origin, with a negative x, shows that places found in the picture are
    // turned into desktop coordinates before they are clicked or stored.
    h.screen.show(frameAt(screen, {-200, 100}));
    RecordedEvent click = imageStep(EventType::ClickImage, "a");
    click.ox = 10;
    click.oy = -5;
    click.intovar = "btn";
    h.play({click, mark("after")});

    EXPECT_EQ(h.player.lastError(), "");
    // The crop lies at (-100, 150) on the desktop, its centre is at (-85, 160), and the offset
    // (10, -5) moves the click to (-75, 155).
    EXPECT_EQ(lastMove(), (Point{-200 + 100 + 15 + 10, 100 + 50 + 10 - 5}));
    EXPECT_EQ(h.backend.shape(), "MDU");
    EXPECT_EQ(var("btn"), "1");
    // The stored centre is -85 and not the clicked -75: the offset applies to the click alone, so
    // a later step can use the variable as the true place of the picture.
    EXPECT_EQ(var("btn.x"), "-85");
    EXPECT_EQ(var("btn.y"), "160");
    EXPECT_EQ(var("btn.top_left.x"), "-100");
    // The bottom right corner is the first row past the picture: top 150 plus height 20 gives 170,
    // not 169.
    EXPECT_EQ(var("btn.bottom_right.y"), "170");
    EXPECT_EQ(h.traced(), "after");
    // Every look at the screen asks for a fresh or very recent frame of the chosen scope.
    const auto request = h.screen.requests().at(0);
    EXPECT_EQ(request.timeoutMs, 16);
    EXPECT_EQ(request.attempts, 2);
    EXPECT_EQ(request.maxAgeMs, 30);
    EXPECT_TRUE(request.primaryOnly);
    // The request carries the address of the player's own flag and not a copy of its value, so a
    // change during a capture can be seen through it.
    EXPECT_EQ(request.running, &h.player.running);
}

TEST_F(ImageSteps, NearTheSavedPlaceComesFirstAndWithoutASavedSizeTheWholeScreenCounts) {
    // A fair copy near the saved place and an exact one far away: the near one wins when a place is saved.
    Image screen = noise(400, 300, 2);
    // The saved place (50, 50) with margins of 80 gives an area that ends at x 160 and y 150. The
    // damaged copy at (60, 60) is inside, the exact one at (300, 200) outside.
    paste(screen, blurred(a), 60, 60);
    paste(screen, a, 300, 200);
    h.screen.show(frameAt(screen));
    library.add(cropOf("Saved", a, Rect{50, 50, 30, 20}));

    RecordedEvent wait = imageStep(EventType::WaitImage, "Saved");
    wait.intovar = "hit";
    h.play({wait});
    EXPECT_EQ(var("hit.top_left.x"), "60");

    // "A" holds the same picture without a saved size, so both copies compete and the better score
    // wins. `hit` is overwritten by this second run on the same harness.
    wait.image = "A";
    h.play({wait});
    EXPECT_EQ(var("hit.top_left.x"), "300");
}

TEST_F(ImageSteps, CropConditionsClickTheFirstFoundNameInWrittenOrder) {
    struct Case {
        const char* condition;
        bool aShown, bShown, cShown;
        Point clicked;
    };
    // Each centre is the place where the crop is pasted plus half its size, 15 across and 10 down.
    const Point atA{10 + 15, 10 + 10}, atB{100 + 15, 10 + 10}, atC{200 + 15, 10 + 10};
    // The order written in the condition decides the click, not the position on the screen: in the
    // last row C lies far to the right of A and is still clicked. In the fourth row neither A nor
    // B is there, so C makes the condition true and is the only place left to click.
    const Case cases[] = {
        {"'A' or 'B'", true, true, false, atA},
        {"'A' or 'B'", false, true, false, atB},
        {"('A' and 'B') or 'C'", false, true, true, atB},  // B is asked for by the walk and clicked before C
        {"('A' and 'B') or 'C'", false, false, true, atC},
        {"'C' and 'A'", true, false, true, atC},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.condition);
        // A new harness for each row keeps the trace to one click, so that exactly one move can be
        // expected below.
        ExecutorHarness run;
        run.player.cropLibrary = &library;
        Image screen = noise(300, 100, 3);
        if (row.aShown) paste(screen, a, 10, 10);
        if (row.bShown) paste(screen, b, 100, 10);
        if (row.cShown) paste(screen, c, 200, 10);
        run.screen.show(frameAt(screen));
        // The plain image name stays empty here; the names come from the condition in `imagex`.
        RecordedEvent click = imageStep(EventType::ClickImage, "");
        click.imagex = row.condition;
        run.play({click});
        EXPECT_EQ(run.player.lastError(), "");
        const auto moves = run.backend.only(InputCall::Move);
        // Must be an ASSERT, because the next line reads the first move.
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].point, row.clicked);
    }
}

TEST_F(ImageSteps, GivingUpStoresNotFoundAndFollowsTheTargetOrAbort) {
    h.screen.show(frameAt(noise(200, 100, 4)));
    LogCapture log;
    // With a timeout of 0 no search completes, which is why the message reports a best match of 0%
    // and does not depend on the noise.
    RecordedEvent wait = imageStep(EventType::WaitImage, "A", 0);
    // The percentage in the message is cut, not rounded: 0.57 has no exact binary form and times
    // 100 comes out just below 57, so the text says 56%.
    wait.threshold = 0.57;
    wait.intovar = "btn";
    wait.target = "missed";
    // The jump passes over "skipped" and lands on the label. Having a target makes giving up a
    // normal outcome: it is logged, but leaves no error and no failed flag.
    EXPECT_EQ(h.play({wait, mark("skipped"), labelled("missed"), mark("after")}), "after");
    const std::string message = "\"A\" not found within 0 ms (best match 0%, needed 56%)";
    EXPECT_TRUE(log.has("WARN Image step gave up: " + message));
    EXPECT_TRUE(log.has("INFO Not found: \"A\" not found, jumping to \"missed\""));
    EXPECT_EQ(h.player.lastError(), "");
    EXPECT_FALSE(h.player.failed.load());
    EXPECT_EQ(var("btn"), "0");
    EXPECT_EQ(var("btn.x"), "");  // the members exist, empty
    EXPECT_EQ(var("btn.bottom_right.y"), "");

    ExecutorHarness aborting;
    aborting.player.cropLibrary = &library;
    aborting.screen.show(frameAt(noise(200, 100, 4)));
    // The target is cleared so that `abort` alone decides what happens. The run then ends, and its
    // error is the same text that was logged as a warning above.
    wait.target.clear();
    wait.abort = true;
    EXPECT_EQ(aborting.play({wait, mark("never")}), "");
    EXPECT_EQ(aborting.player.lastError(), message);
}

TEST_F(ImageSteps, GiveUpMessages) {
    struct Case {
        const char* name;
        RecordedEvent step;
        bool withLibrary;
        const char* message;
        bool looks;  // whether the screen was captured at all
    };
    RecordedEvent missing = imageStep(EventType::WaitImage, "Nope");
    RecordedEvent badCondition = imageStep(EventType::ClickImage, "");
    badCondition.imagex = "'A' 'B'";
    // The message quotes the expanded name as the step gives it, "b", and not the library's
    // spelling "B".
    RecordedEvent noSearch = imageStep(EventType::WaitImage, "${which}", 0);
    const Case cases[] = {
        {"no library", imageStep(EventType::WaitImage, "A"), false, "no crop library available", false},
        {"missing crop", missing, true, "no crop named \"Nope\"", false},
        {"bad condition", badCondition, true,
         "bad crop condition: a crop condition needs 'and' or 'or' between its names", false},
        {"no time for a search; the description is expanded", noSearch, true,
         "\"b\" not found within 0 ms (best match 0%, needed 80%)", true},
    };
    // The first three rows fail while the names are being resolved, before any capture. The last
    // one has names that resolve, so it looks at the screen even though its timeout is 0.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExecutorHarness run;
        if (row.withLibrary) run.player.cropLibrary = &library;
        run.screen.show(frameAt(noise(200, 100, 5)));
        RecordedEvent failing = row.step;
        // The reason reaches `lastError` only when the run is aborted; without this the step would
        // give up and go on to the next one.
        failing.abort = true;
        run.play({setVar("which", "b"), failing, mark("never")});
        EXPECT_EQ(run.player.lastError(), row.message);
        EXPECT_EQ(run.traced(), "");
        EXPECT_EQ(run.screen.captures() > 0, row.looks);
    }
}

// A crop whose picture this program cannot read at all (its decoders do not load) is no "not found": no search
// ran. The step fails the run with the reason, whatever its target or abort say, and looks at no screen; an
// image condition naming it fails the same way.
TEST_F(ImageSteps, CropThatCannotBeReadFailsTheRunInsteadOfGivingUp) {
    // A filled `unreadable` text marks the crop as one that cannot be read, and the same text
    // becomes the run's error word for word.
    Crop unreadable;
    unreadable.name = "Gif";
    unreadable.unreadable = "the GIF picture \"Gif\" cannot be read: libgif.so.7 is missing";
    library.add(unreadable);
    RecordedEvent jumping = imageStep(EventType::WaitImage, "gif", 500);
    jumping.target = "missed";
    RecordedEvent inCondition = imageStep(EventType::ClickImage, "");
    // 'A' is readable and comes first, yet nothing is captured: every name in the condition is
    // checked before the search for any of them starts.
    inCondition.imagex = "'A' or 'Gif'";
    for (const RecordedEvent& step : {jumping, inCondition}) {
        ExecutorHarness run;
        run.player.cropLibrary = &library;
        run.screen.show(frameAt(noise(200, 100, 5)));
        // An empty trace rules out both ways of going on: "next" would mean the step was passed
        // over, "after" that its target was followed.
        EXPECT_EQ(run.play({step, mark("next"), labelled("missed"), mark("after")}), "");
        EXPECT_EQ(run.player.lastError(), unreadable.unreadable);
        EXPECT_TRUE(run.player.failed.load());
        EXPECT_EQ(run.screen.captures(), 0);
    }
}

TEST_F(ImageSteps, BestMatchAndThresholdInTheMessage) {
    Image screen = noise(200, 100, 6);
    paste(screen, a, 20, 20);
    h.screen.show(frameAt(screen));
    RecordedEvent wait = imageStep(EventType::WaitImage, "A", 400);
    wait.threshold = 1.01;  // never reached, even by an exact copy
    wait.abort = true;
    h.play({wait});
    const std::string error = h.player.lastError();
    // The score of an exact copy can come out a hair under 1 in floating point, and cutting the
    // percentage then gives 99, so both texts are accepted.
    EXPECT_TRUE(error == "\"A\" not found within 400 ms (best match 100%, needed 101%)" ||
                error == "\"A\" not found within 400 ms (best match 99%, needed 101%)")
        << error;
}

TEST_F(ImageSteps, AnEmptyCaptureIsNoFailureTheStepLooksAgain) {
    Image later = noise(200, 100, 7);
    paste(later, b, 50, 40);
    // The empty frame stands for a capture that brought nothing, the second for a screen without
    // the picture. Neither may end the step; the third holds the picture.
    h.screen.script({vision::CaptureFrame{}, frameAt(noise(200, 100, 7)), frameAt(later)});
    RecordedEvent wait = imageStep(EventType::WaitImage, "B", 3000);
    wait.intovar = "b";
    EXPECT_EQ(h.play({wait, mark("after")}), "after");
    // Exactly three captures: each look takes one frame, and the first hit ends the search.
    EXPECT_EQ(h.screen.captures(), 3);
    EXPECT_EQ(var("b"), "1");
    EXPECT_EQ(var("b.top_left.y"), "40");
}

TEST_F(ImageSteps, TimeOutIsDividedBySpeedButNamedAsWrittenAndPauseExtendsIt) {
    h.screen.show(frameAt(noise(120, 80, 8)));
    RecordedEvent wait = imageStep(EventType::WaitImage, "A", 600);
    wait.abort = true;
    int64_t startNs = steadyNowNs();
    // At speed 2 the 600 ms are waited as 300, while the message keeps the number written in the
    // step.
    h.play({wait}, 2.0);
    double tookMs = msBetween(startNs, steadyNowNs());
    EXPECT_GE(tookMs, 300);
    EXPECT_LT(tookMs, 600);  // undivided it could not end before 600 ms
    // `rfind` with position 0 compares only the start of the text. The best match that follows
    // depends on the noise and is left out.
    EXPECT_EQ(h.player.lastError().rfind("\"A\" not found within 600 ms", 0), 0u) << h.player.lastError();

    startNs = steadyNowNs();
    // `begin` returns while the run is still going, which lets this thread set and clear the pause
    // during the search.
    h.begin({wait});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.player.paused = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    h.player.paused = false;
    waitForEnd(h.player);
    // Taken before `stop`, so that ending the worker does not count. The 600 ms timeout and 500 ms
    // pause make 1100; less the 120 ms that may be lost, 980 remain, and the bound of 950 leaves
    // 30 ms of slack.
    tookMs = msBetween(startNs, steadyNowNs());
    h.player.stop();
    // The pause is noticed between looks, so up to one 120 ms interval of it is not added.
    EXPECT_GE(tookMs, 950);
}

TEST_F(ImageSteps, StoredResultsByKind) {
    // A red square framed in black: its band mask is not uniform, so it can be matched.
    HsvBand red{true, 0, 100, 100, 10, 255, 255};
    // This local name hides the `mark` step helper for the rest of the test, so the runs here
    // contain no marks.
    Image mark = filled(14, 14, vision::test::rgb(0, 0, 0));
    paste(mark, filled(10, 10, vision::test::rgb(255, 0, 0)), 2, 2);
    library.add(cropOf("Red", mark));
    Image screen = filled(200, 100, vision::test::rgb(0, 0, 0));
    paste(screen, mark, 10, 10);
    paste(screen, mark, 60, 30);
    paste(screen, mark, 120, 70);
    h.screen.show(frameAt(screen, {1000, 0}));

    RecordedEvent masked = imageStep(EventType::WaitImage, "Red");
    masked.band = red;
    masked.intovar = "p";
    h.play({masked});
    EXPECT_EQ(var("p"), "3");
    EXPECT_EQ(var("p.x"), var("p.1.x"));
    // Compared as a set because equally good places may come in any order. The centres are desktop
    // coordinates: 1000 + 10 + 7 = 1017 across and 10 + 7 = 17 down for the first square. Only
    // `p.x` is tied to an order: it repeats place 1.
    std::set<std::string> places{var("p.1.x") + "," + var("p.1.y"), var("p.2.x") + "," + var("p.2.y"),
                                 var("p.3.x") + "," + var("p.3.y")};
    EXPECT_EQ(places, (std::set<std::string>{"1017,17", "1067,37", "1127,77"}));
    EXPECT_EQ(var("p.2.w"), "14");

    // Unmasked: "1" and one rectangle; no per-place members.
    ExecutorHarness plain;
    plain.player.cropLibrary = &library;
    plain.screen.show(frameAt(screen, {1000, 0}));
    // A default band switches the mask off. The same screen with its three squares then gives one
    // result instead of a count of 3.
    masked.band = HsvBand{};
    masked.intovar = "q";
    plain.play({masked});
    EXPECT_EQ(var("p"), "3");
    EXPECT_EQ(plain.player.variable("q").value_or(""), "1");
    EXPECT_FALSE(plain.player.variable("q.1.x").has_value());

    // No "intovar": nothing at all.
    ExecutorHarness silent;
    silent.player.cropLibrary = &library;
    silent.screen.show(frameAt(screen, {1000, 0}));
    masked.intovar.clear();
    silent.play({masked});
    EXPECT_TRUE(silent.player.variables().empty());
}

TEST_F(ImageSteps, ARegionSearchesOnlyThereAndARegionFailureIsNoNotFound) {
    Image screen = noise(400, 300, 9);
    paste(screen, c, 300, 200);
    h.screen.show(frameAt(screen));
    RecordedEvent inside = imageStep(EventType::WaitImage, "C", 2000);
    // The region covers x 250 to 399 and y 150 to 299 and so contains C at (300, 200). Moved to
    // the origin below, it ends at 149 on both axes and misses C.
    inside.rx = 250;
    inside.ry = 150;
    inside.rw = 150;
    inside.rh = 150;
    inside.intovar = "r";
    RecordedEvent outside = inside;
    outside.rx = 0;
    outside.ry = 0;
    // This search has to run out, so it gets a short timeout; the successful one can keep its
    // generous 2000 ms because it ends at the hit.
    outside.timeout = 200;
    outside.target = "missed";
    RecordedEvent broken = inside;
    // Two numbers do not make a rectangle, so the region itself fails before there is anything to
    // search.
    broken.rgnx = "1, 2";
    broken.target = "missed";
    EXPECT_EQ(h.play({inside, mark("in"), outside, mark("out"), labelled("missed"), mark("missed")}), "in missed");
    // The first step stored 1 under the same name. The failed search replaces it, so no old hit is
    // left behind.
    EXPECT_EQ(var("r"), "0");

    ExecutorHarness regionFails;
    regionFails.player.cropLibrary = &library;
    regionFails.screen.show(frameAt(screen));
    // "next" is traced, so the target was not followed: a broken region moves on to the following
    // step, and the label is reached simply by falling through. The variable is still set to 0.
    EXPECT_EQ(regionFails.play({broken, mark("next"), labelled("missed"), mark("missed")}), "next missed");
    EXPECT_EQ(regionFails.player.variable("r").value_or(""), "0");
}

TEST_F(ImageSteps, ImageConditionsOfIfHeads) {
    Image screen = noise(300, 100, 10);
    paste(screen, a, 10, 10);
    h.screen.show(frameAt(screen));
    RecordedEvent shown = head(LoopKind::IfImage, "A");
    shown.timeout = 0;  // a condition still gets its 250 ms to search
    RecordedEvent hidden = head(LoopKind::IfImage, "B");
    RecordedEvent notHidden = head(LoopKind::IfNoImage, "B");
    // B is absent, so its block is skipped and the negated head runs its own. Not finding a
    // picture is an ordinary answer for a condition, not an error.
    EXPECT_EQ(h.play({shown, mark("a"), tail(), hidden, mark("b"), tail(), notHidden, mark("no-b"), tail()}), "a no-b");

    ExecutorHarness broken;
    broken.player.cropLibrary = &library;
    broken.screen.show(frameAt(screen));
    // A crop that does not exist is not the same as a picture that is not shown. Even the negated
    // head does not count as true; the run ends before "inside" and "after".
    EXPECT_EQ(broken.play({head(LoopKind::IfNoImage, "Nope"), mark("inside"), tail(), mark("after")}), "");
    EXPECT_EQ(broken.player.lastError(), "no crop named \"Nope\"");
}

}  // namespace
}  // namespace vel::test
