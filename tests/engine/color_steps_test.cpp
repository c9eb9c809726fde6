// Colour steps and colour conditions on a scripted screen.
#include <gtest/gtest.h>

#include <string>

#include "../vision/vision_fixtures.h"
#include "engine/color_steps.h"
#include "executor_test_support.h"

namespace vel::test {
namespace {

using vision::test::filled;
using vision::test::paste;
using vision::test::rgb;

// The three lower bounds come first, then the three upper ones, which the messages below spell as
// H 0-10 S 100-255 V 50-255. Pure red has hue 0 and full saturation and value, so it lies inside.
// A default HsvBand counts as no band at all.
const HsvBand kRed{true, 0, 100, 50, 10, 255, 255};
const uint32_t kRedPixel = rgb(255, 0, 0);

// With abort set, giving up ends the run with an error, unless the step also names a target to
// jump to.
RecordedEvent colorStep(EventType type, int timeoutMs = 1000) {
    RecordedEvent event = step(type);
    event.band = kRed;
    event.timeout = timeoutMs;
    event.abort = true;
    event.pre = 0;
    event.dwell = 0;
    return event;
}

// Black has value 0, below the band's lower bound of 50, so the background never adds to a patch.
Image blackScreen() { return filled(200, 100, rgb(0, 0, 0)); }

std::string var(ExecutorHarness& h, const std::string& name) { return h.player.variable(name).value_or("<unset>"); }

TEST(ColorSteps, PatchesLargestFirstAndTheClickGoesToTheCentroidPlusOffset) {
    ExecutorHarness h;
    Image screen = blackScreen();
    // An L of 5 pixels: its centroid (10.8 -> 11, 11.2 -> 11) is not its box's centre.
    paste(screen, filled(1, 3, kRedPixel), 10, 10);
    paste(screen, filled(2, 1, kRedPixel), 11, 12);
    paste(screen, filled(4, 4, kRedPixel), 100, 50);  // 16 pixels
    paste(screen, filled(3, 3, kRedPixel), 150, 20);  // 9 pixels
    // The capture's corner is not the desktop's origin, so each position checked below is the
    // pixel position plus -300 and 40.
    h.screen.show(frameAt(screen, {-300, 40}));
    RecordedEvent click = colorStep(EventType::ClickColor);
    // All three patches, of 16, 9 and 5 pixels, pass this minimum.
    click.minarea = 4;
    // The offset moves only the click. The click lands at x -193, while p.x holds the centroid
    // itself, -198.
    click.ox = 5;
    click.intovar = "p";
    // Numbered entries left by an earlier search are removed, so p.7.x must vanish although only
    // three patches are found. p.total has no number and is not touched.
    h.play({setVar("p.7.x", "old"), setVar("p.total", "kept"), click, mark("after")});

    EXPECT_EQ(h.player.lastError(), "");
    EXPECT_EQ(h.traced(), "after");
    const auto moves = h.backend.only(InputCall::Move);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].point, (Point{-300 + 100 + 2 + 5, 40 + 50 + 2}));  // centroid of 0..3 is 1.5 -> 2
    EXPECT_EQ(h.backend.shape(), "MDU");
    // The bare name holds the number of patches, and p.x and p.w repeat the values of the first
    // and largest one.
    EXPECT_EQ(var(h, "p"), "3");
    EXPECT_EQ(var(h, "p.x"), "-198");
    EXPECT_EQ(var(h, "p.w"), "4");
    EXPECT_EQ(var(h, "p.1.x"), "-198");
    EXPECT_EQ(var(h, "p.2.w"), "3");  // 9 pixels before 5
    EXPECT_EQ(var(h, "p.3.x"), "-289");
    EXPECT_EQ(var(h, "p.3.y"), "51");
    EXPECT_EQ(var(h, "p.3.h"), "3");
    EXPECT_EQ(var(h, "p.7.x"), "<unset>");
    EXPECT_EQ(var(h, "p.total"), "kept");
}

TEST(ColorSteps, GiveUpMessages) {
    Image small = blackScreen();
    paste(small, filled(4, 3, kRedPixel), 10, 10);  // 12 pixels
    paste(small, filled(3, 3, kRedPixel), 50, 10);  // 9 pixels
    RecordedEvent noBand = colorStep(EventType::WaitColor);
    noBand.band = HsvBand{};
    RecordedEvent tooSmall = colorStep(EventType::WaitColor, 0);
    // More than the 12 pixels of the larger patch, so the message can name the largest patch seen
    // and the minimum it missed.
    tooSmall.minarea = 16;
    struct Case {
        const char* name;
        RecordedEvent step;
        Image screen;
        const char* message;
    };
    const Case cases[] = {
        {"nothing in band", colorStep(EventType::WaitColor, 0), blackScreen(),
         "no patch of H 0-10 S 100-255 V 50-255 within 0 ms (the band kept no pixels at all)"},
        {"patches too small", tooSmall, small,
         "no patch of H 0-10 S 100-255 V 50-255 within 0 ms (largest patch seen 12 px, min_area 16)"},
        {"no band", noBand, small, "color step has no hsv band"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExecutorHarness h;
        LogCapture log;
        h.screen.show(frameAt(row.screen));
        RecordedEvent failing = row.step;
        failing.intovar = "p";
        EXPECT_EQ(h.play({setVar("p.1.x", "old"), failing, mark("never")}), "");
        EXPECT_EQ(h.player.lastError(), row.message);
        EXPECT_TRUE(log.has(std::string("WARN Colour step gave up: ") + row.message));
        // Giving up still writes the result: a count of 0, an empty p.x and no numbered entries. A
        // macro that reads them afterwards cannot pick up a stale position.
        EXPECT_EQ(var(h, "p"), "0");
        EXPECT_EQ(var(h, "p.x"), "");
        EXPECT_EQ(var(h, "p.1.x"), "<unset>");
    }
}

TEST(ColorSteps, NotFoundJumpNamesTheColourAndTimeOutFollowsSpeed) {
    ExecutorHarness h;
    LogCapture log;
    h.screen.show(frameAt(blackScreen()));
    // At speed 4 the 2000 ms budget lasts 500 ms of real time, hence the bounds below. The message
    // still quotes the 2000 ms written in the step.
    RecordedEvent wait = colorStep(EventType::WaitColor, 2000);
    wait.target = "missed";
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({wait, mark("skipped"), labelled("missed"), mark("missed")}, 4.0), "missed");
    const double tookMs = msBetween(startNs, steadyNowNs());
    EXPECT_GE(tookMs, 500);
    EXPECT_LT(tookMs, 900);
    EXPECT_TRUE(
        log.has("WARN Colour step gave up: no patch of H 0-10 S 100-255 V 50-255 within 2000 ms (the band "
                "kept no pixels at all)"));
    EXPECT_TRUE(log.has("INFO Not found: \"color H 0-10 S 100-255 V 50-255\" not found, jumping to \"missed\""));
    EXPECT_EQ(h.player.lastError(), "");
}

TEST(ColorSteps, ColourAppearingLaterIsWaitedFor) {
    ExecutorHarness h;
    Image later = blackScreen();
    paste(later, filled(5, 5, kRedPixel), 30, 30);
    // The empty frame in the middle stands for a capture that failed. The step must try again and
    // not give up, and it stops capturing as soon as the third frame shows the patch.
    h.screen.script({frameAt(blackScreen()), vision::CaptureFrame{}, frameAt(later)});
    RecordedEvent wait = colorStep(EventType::WaitColor, 3000);
    wait.intovar = "c";
    EXPECT_EQ(h.play({wait, mark("after")}), "after");
    EXPECT_EQ(h.screen.captures(), 3);
    EXPECT_EQ(var(h, "c"), "1");
    EXPECT_EQ(var(h, "c.x"), "32");
}

TEST(ColorSteps, ColourConditionsOfIfHeads) {
    ExecutorHarness h;
    Image screen = blackScreen();
    paste(screen, filled(5, 5, kRedPixel), 30, 30);
    h.screen.show(frameAt(screen));
    RecordedEvent shown = head(LoopKind::IfColor);
    shown.band = kRed;
    RecordedEvent big = shown;
    // One pixel more than the 25 of the patch, so this head is false and its opposite, copied from
    // it below, is true.
    big.minarea = 26;
    RecordedEvent notBig = big;
    notBig.loopkind = LoopKind::IfNoColor;
    RecordedEvent elsewhere = shown;
    // The region starts at x 100, while the patch covers only 30 to 34.
    elsewhere.rx = 100;
    elsewhere.ry = 0;
    elsewhere.rw = 100;
    elsewhere.rh = 100;
    EXPECT_EQ(h.play({shown, mark("red"), tail(), big, mark("big"), tail(), notBig, mark("not-big"), tail(), elsewhere,
                      mark("elsewhere"), tail()}),
              "red not-big");

    // A missing band is an error even for the negated condition. Treating it as "no such colour"
    // would run the block, but here not even the step after it is played.
    ExecutorHarness noBand;
    noBand.screen.show(frameAt(screen));
    EXPECT_EQ(noBand.play({head(LoopKind::IfNoColor), mark("inside"), tail(), mark("after")}), "");
    EXPECT_EQ(noBand.player.lastError(), "color condition has no hsv band");
}

}  // namespace
}  // namespace vel::test
