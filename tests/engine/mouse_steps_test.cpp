// Mouse steps, the human-like move and the click executor, on a backend that traces every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/mouse_steps.h"
#include "executor_test_support.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

// The waits are zero so that only times set by a test count. `tweak` comes last and may override
// anything, the point included.
RecordedEvent clickAt(int x, int y, const std::function<void(RecordedEvent&)>& tweak = {}) {
    RecordedEvent event = step(EventType::Click);
    event.x = x;
    event.y = y;
    event.pre = 0;
    event.dwell = 0;
    event.clickgap = 0;
    if (tweak) tweak(event);
    return event;
}

struct ClickCase {
    const char* name;
    std::function<void(RecordedEvent&)> tweak;
    // M is a move, D a press, U a release and W a turn of the wheel. Cases at the cursor have no
    // first move, so their whole trace is compared.
    const char* shape;  // the trace after the first move to the step's point
};

TEST(ClickExecutor, OptionTable) {
    // Three actions of two clicks give six DU pairs, and `kind` is held between 1 and 3. In the
    // spread row each action gets its own move on top of the first one. In the last row 1 ms at
    // speed 2 is half a millisecond, so nothing is clicked, though the move to the point is still
    // made.
    const ClickCase cases[] = {
        {"single click", {}, "DU"},
        {"three double clicks, pairs without moves", [](auto& e) { e.times = 3; e.kind = 2; }, "DUDUDUDUDUDU"},
        {"triple click", [](auto& e) { e.kind = 3; }, "DUDUDU"},
        {"kind above three is a triple", [](auto& e) { e.kind = 9; }, "DUDUDU"},
        {"kind below one is a single", [](auto& e) { e.kind = -1; }, "DU"},
        {"spread moves before every action", [](auto& e) { e.times = 2; e.spread = 3; }, "MDUMDU"},
        {"at the cursor nothing moves, whatever spread and region say",
         [](auto& e) { e.atcursor = true; e.times = 2; e.spread = 9; e.rx = 1; e.ry = 1; e.rw = 5; e.rh = 5; },
         "DUDU"},
        {"duration below a millisecond after scaling: no click", [](auto& e) { e.times = 0; e.duration = 1; }, ""},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorHarness h;
        RecordedEvent click = clickAt(40, 50, c.tweak);
        EXPECT_EQ(h.play({click, mark("next")}, 2.0), "next");
        EXPECT_EQ(h.player.lastError(), "");
        std::string shape = h.backend.shape();
        if (!click.atcursor) {
            // An ASSERT, because the first character is read and erased below.
            ASSERT_FALSE(shape.empty());
            EXPECT_EQ(shape[0], 'M');
            EXPECT_EQ(h.backend.only(InputCall::Move)[0].point, (Point{40, 50}));
            shape.erase(0, 1);
        }
        EXPECT_EQ(shape, c.shape);
    }
}

TEST(ClickExecutor, PairsAreFiftyMillisecondsApartAndTheGapFallsOnlyBetweenActions) {
    ExecutorHarness h;
    LogCapture log;
    RecordedEvent click = clickAt(0, 0, [](auto& e) {
        e.times = 2;
        e.kind = 2;
        e.clickgap = 600;
    });
    const int64_t startNs = steadyNowNs();
    h.play({click}, 2.0);
    const int64_t endNs = steadyNowNs();
    auto downs = h.backend.only(InputCall::Down);
    ASSERT_EQ(downs.size(), 4u);
    // Speed 2: 25 ms between the clicks of a pair, 300 ms between the pairs, nothing after the last pair.
    EXPECT_GE(msBetween(downs[0].atNs, downs[1].atNs), 24.5);
    EXPECT_LT(msBetween(downs[0].atNs, downs[1].atNs), 200);
    // Measured from the second press of the first pair to the first press of the next, so it holds
    // the gap between actions and not the pause within a pair.
    EXPECT_GE(msBetween(downs[1].atNs, downs[2].atNs), 299.5);
    EXPECT_LT(msBetween(downs[3].atNs, endNs), 200);
    // Two pairs of 25 ms and one gap of 300 ms between them add up to 350.
    EXPECT_GE(msBetween(startNs, endNs), 350);
}

TEST(ClickExecutor, DurationEndsTheClickingWithANoteAndTheRunGoesOn) {
    ExecutorHarness h;
    LogCapture log;
    RecordedEvent click = clickAt(0, 0, [](auto& e) {
        // With no count, only the duration ends the step: 400 ms at speed 2 is 200. Running out is
        // a normal end, so "next" still runs.
        e.times = 0;
        e.duration = 400;
        e.clickgap = 20;
    });
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({click, mark("next")}, 2.0), "next");
    const double tookMs = msBetween(startNs, steadyNowNs());
    EXPECT_GE(tookMs, 195);
    EXPECT_LT(tookMs, 1000);
    EXPECT_GT(h.backend.only(InputCall::Down).size(), 3u);
    EXPECT_TRUE(log.has("INFO Playback note: the repeat duration of the click ran out"));
}

TEST(ClickExecutor, WithoutLimitOrDurationItClicksUntilStoppedAndReleasesTheButton) {
    ExecutorHarness h;
    RecordedEvent click = clickAt(0, 0, [](auto& e) {
        e.times = 0;
        e.dwell = 5;
        e.clickgap = 5;
    });
    h.begin({click, mark("next")});
    // Polls for eight presses instead of sleeping for a fixed time, with a limit on the tries in
    // case the clicking never starts.
    for (int i = 0; i < 5000 && h.backend.only(InputCall::Down).size() < 8; ++i) std::this_thread::sleep_for(1ms);
    // Still active after eight clicks: a count of 0 without a duration means no limit, not zero
    // clicks.
    EXPECT_TRUE(h.player.active.load());
    h.player.stop();
    EXPECT_EQ(h.traced(), "");
    EXPECT_GE(h.backend.only(InputCall::Down).size(), 8u);
    // The stop may fall within the 5 ms hold. Equal counts show that the button was released even
    // then, so it is not left down for the user.
    EXPECT_EQ(h.backend.only(InputCall::Down).size(), h.backend.only(InputCall::Up).size());
}

TEST(ClickExecutor, PauseHoldsTheClickingBetweenActions) {
    ExecutorHarness h;
    RecordedEvent click = clickAt(0, 0, [](auto& e) {
        e.times = 0;
        e.clickgap = 5;
    });
    auto downs = [&h] { return h.backend.only(InputCall::Down).size(); };
    h.begin({click});
    for (int i = 0; i < 5000 && downs() < 3; ++i) std::this_thread::sleep_for(1ms);
    h.player.paused = true;
    std::this_thread::sleep_for(100ms);  // an action under way finishes
    // Counted only after the 100 ms of settling. With a gap of 5 ms, the next 150 ms would bring
    // many more clicks if the pause were ignored.
    const size_t whilePaused = downs();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(downs(), whilePaused);
    h.player.paused = false;
    for (int i = 0; i < 5000 && downs() < whilePaused + 3; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(downs(), whilePaused + 3);
    h.player.stop();
}

TEST(ClickExecutor, RegionKeepsEveryClickInsideEvenWithALargeSpread) {
    ExecutorHarness h;
    RecordedEvent click = clickAt(0, 0, [](auto& e) {
        e.times = 40;
        e.rx = 100;
        e.ry = 200;
        e.rw = 10;
        e.rh = 10;
        // The spread is far wider than the 10 pixel region, so many of the drawn points fall
        // outside it and have to be brought back.
        e.spread = 50;
    });
    h.play({click});
    auto moves = h.backend.only(InputCall::Move);
    // One move to the step's point and one for each of the 40 actions. The loop starts at 1
    // because that first point, (0, 0), lies outside the region.
    ASSERT_EQ(moves.size(), 41u);
    bool sawEdge = false;
    for (size_t i = 1; i < moves.size(); ++i) {
        EXPECT_TRUE(moves[i].point.x >= 100 && moves[i].point.x <= 109) << moves[i].point.x;
        EXPECT_TRUE(moves[i].point.y >= 200 && moves[i].point.y <= 209) << moves[i].point.y;
        // The last column inside is 100 + 10 - 1 = 109. Points on an edge are expected because
        // those outside are pulled to the border.
        sawEdge = sawEdge || moves[i].point.x == 100 || moves[i].point.x == 109;
    }
    EXPECT_TRUE(sawEdge);
}

TEST(ClickExecutor, WanderDriftsFromThePreviousClickStartingAtTheStepPoint) {
    ExecutorHarness h;
    RecordedEvent click = clickAt(500, 300, [](auto& e) {
        e.times = 30;
        // Only x wanders, so every move has to keep y at 300.
        e.wanderx = 5;
    });
    h.play({click});
    auto moves = h.backend.only(InputCall::Move);
    ASSERT_EQ(moves.size(), 31u);
    Point previous{500, 300};
    int drift = 0;
    for (size_t i = 1; i < moves.size(); ++i) {
        // Each move is compared with the one before it: 5 pixels is the limit for a single action,
        // not for the distance from the start.
        EXPECT_LE(std::abs(moves[i].point.x - previous.x), 5);
        EXPECT_EQ(moves[i].point.y, 300);
        drift = std::max(drift, std::abs(moves[i].point.x - 500));
        previous = moves[i].point;
    }
    EXPECT_GT(drift, 5);  // it wanders from click to click, not around the step's point
}

TEST(ClickExecutor, StopWhenTheUserMovesTheMouseMoreThan24Pixels) {
    struct Case {
        Point cursor;
        bool stops;
    };
    // The distance is a straight line and must be more than 24: 25 stops, exactly 24 does not. At
    // (117, 117) each axis is only 17 off, but the root of 289 + 289 is about 24.04, so it stops
    // as well.
    for (Case c : {Case{{125, 100}, true}, Case{{124, 100}, false}, Case{{117, 117}, true}}) {
        SCOPED_TRACE(c.cursor.x);
        ExecutorHarness h;
        h.backend.cursor = c.cursor;  // the cursor stays put there whatever the executor moves
        RecordedEvent click = clickAt(100, 100, [](auto& e) {
            e.times = 3;
            e.stopmoved = true;
        });
        // A stop by the user ends the whole run, not just the step, so "next" is not reached. It
        // is not an error either, and `lastError` stays empty.
        EXPECT_EQ(h.play({click, mark("next")}), c.stops ? "" : "next");
        EXPECT_EQ(h.player.lastError(), "");
        // No press at all in the stopping cases: the cursor is checked before the first click, not
        // only between clicks.
        EXPECT_EQ(h.backend.only(InputCall::Down).size(), c.stops ? 0u : 3u);
    }
}

TEST(HumanMove, StepCountBowAndPauses) {
    struct Case {
        Point to;
        size_t moves;  // intermediate points plus the final move
    };
    // A move of 5 pixels goes straight to its end. Longer ones get more points, but 1200 and 5000
    // pixels both give 61 moves, so the count has an upper limit.
    for (Case c : {Case{{5, 0}, 1}, Case{{50, 0}, 7}, Case{{100, 0}, 9}, Case{{1200, 0}, 61}, Case{{0, 5000}, 61}}) {
        SCOPED_TRACE(c.to.x + c.to.y);
        ExecutorHarness h;
        // `humanMove` is called here without a run, and it makes no moves while this flag is
        // false.
        h.player.running = true;
        const int64_t startNs = steadyNowNs();
        humanMove(h.player, {0, 0}, c.to);
        const double tookMs = msBetween(startNs, steadyNowNs());
        auto moves = h.backend.only(InputCall::Move);
        ASSERT_EQ(moves.size(), c.moves);
        EXPECT_EQ(moves.back().point, c.to);
        // At least 0.6 ms for each intermediate point, which makes 36 ms for the 60 points of the
        // longest moves.
        EXPECT_GE(tookMs, 0.6 * static_cast<double>(c.moves - 1));
        if (c.to == Point{1200, 0}) {
            // The bow is 22 pixels (6% of 1200, capped), at its widest halfway, on one side only.
            int widest = 0;
            for (const auto& m : moves) widest = std::max(widest, std::abs(m.point.y));
            EXPECT_EQ(widest, 22);
            // Index 29 is the 30th of 60 steps, so it lies exactly halfway.
            EXPECT_EQ(moves[29].point.x, 600);
            EXPECT_EQ(std::abs(moves[29].point.y), 22);
            // The side of the bow is not fixed, so the sign of each point is compared with that of
            // the middle one. A product of 0 covers points on the straight line.
            for (const auto& m : moves) EXPECT_TRUE(m.point.y * moves[29].point.y >= 0);
            // Eased: short steps at both ends, long ones in the middle.
            EXPECT_LT(moves[0].point.x, 5);
            // Even steps would be 1200 / 60 = 20 pixels long, so more than 30 in the middle shows
            // the easing.
            EXPECT_GT(moves[30].point.x - moves[29].point.x, 30);
        }
        h.player.running = false;
    }
}

TEST(HumanMove, AStoppedRunLeavesTheCursorWhereItIs) {
    ExecutorHarness h;
    humanMove(h.player, {0, 0}, {1000, 0});  // running is false outside a run
    EXPECT_TRUE(h.backend.calls().empty());
}

TEST(MouseSteps, MovesButtonsAndWheel) {
    ExecutorHarness h;
    // The relative move starts from here: (10 + 5, 20 - 5) is the (15, 15) expected below.
    h.backend.cursor = Point{10, 20};
    RecordedEvent rel = step(EventType::MouseMove);
    rel.x = 5;
    rel.y = -5;
    rel.rel = true;
    RecordedEvent down = step(EventType::MouseDown);
    down.x = 1;
    down.y = 2;
    down.pre = 0;
    down.btn = MouseButton::Right;
    RecordedEvent downHere = down;
    downHere.atcursor = true;
    downHere.pre = 60000;  // not waited at the cursor
    RecordedEvent up = step(EventType::MouseUp);
    up.atcursor = true;
    RecordedEvent wheel = step(EventType::MouseWheel);
    // The expression takes the place of the plain x, which is not set: 3 * 3 with y 4 gives the
    // point (9, 4).
    wheel.xe = "3 * 3";
    wheel.y = 4;
    wheel.wheel = -2;
    RecordedEvent path = step(EventType::MouseMove);
    // The third value of a path point is a time in seconds, so 0.05 is 50 ms.
    path.path = {{1, 1, 0.0}, {2, 2, 0.05}, {3, 3, 0.0}};
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({rel, down, downHere, up, wheel, path, mark("end")}), "end");
    // The step at the cursor has a `pre` of a minute. Staying under 5 seconds shows that it was
    // not waited for.
    EXPECT_LT(msBetween(startNs, steadyNowNs()), 5000);
    // In order: the relative move, a move and press, a press at the cursor, a release at the
    // cursor, a move and wheel turn, then three path points. The indexes used below follow from
    // this trace.
    EXPECT_EQ(h.backend.shape(), "MMDDUMWMMM");
    auto calls = h.backend.calls();
    EXPECT_EQ(calls[0].point, (Point{15, 15}));
    EXPECT_EQ(calls[2].value, 1);  // the right button
    EXPECT_EQ(calls[5].point, (Point{9, 4}));
    EXPECT_EQ(calls[6].value, -2);
    EXPECT_GE(msBetween(calls[7].atNs, calls[9].atNs), 50);  // on the timeline, counted from the wait before
}

TEST(MouseSteps, RelativeMoveWithoutCursorAndBadCoordinatesEndTheRun) {
    {
        // No cursor is set on this backend, so it has no position to report. The step ends the run
        // instead of guessing a starting point.
        ExecutorHarness h;
        RecordedEvent rel = step(EventType::MouseMove);
        rel.rel = true;
        EXPECT_EQ(h.play({rel, mark("next")}), "");
        EXPECT_EQ(h.player.lastError(), "a relative move needs the cursor position, and this backend cannot report it");
        EXPECT_TRUE(h.backend.calls().empty());
    }
    {
        ExecutorHarness h;
        RecordedEvent click = clickAt(0, 0);
        click.xe = "nope";
        EXPECT_EQ(h.play({click, mark("next")}), "");
        EXPECT_FALSE(h.player.lastError().empty());
        // The coordinates are worked out before any input is sent, so a bad expression leaves the
        // mouse untouched.
        EXPECT_TRUE(h.backend.calls().empty());
    }
}

TEST(MoveAndClick, WaitsPreScaledBySpeedThenClicks) {
    ExecutorHarness h;
    // Set by hand because the function is called directly and not from a run; the last line shows
    // that it returns false once the flag is cleared.
    h.player.running = true;
    RecordedEvent click = clickAt(0, 0);
    click.pre = 100;
    const int64_t startNs = steadyNowNs();
    EXPECT_TRUE(moveAndClick(h.player, click, 2.0, {7, 8}));
    // 100 ms at speed 2 is 50, less half a millisecond for timing.
    EXPECT_GE(msBetween(startNs, steadyNowNs()), 49.5);
    EXPECT_EQ(h.backend.shape(), "MDU");
    // The point passed in is the one that counts, not the step's own (0, 0). This lets a caller
    // supply a place that it worked out itself.
    EXPECT_EQ(h.backend.only(InputCall::Move)[0].point, (Point{7, 8}));
    h.player.running = false;
    EXPECT_FALSE(moveAndClick(h.player, click, 2.0, {7, 8}));
}

}  // namespace
}  // namespace vel::test
