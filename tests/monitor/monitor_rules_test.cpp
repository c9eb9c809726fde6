// The rules the monitor threads apply, one table each.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "monitor/ai_checks.h"
#include "monitor/ai_rate_budget.h"
#include "monitor/alert.h"
#include "monitor/row_rules.h"

namespace vel::monitor {
namespace {

// Calls the monitor's rule functions directly, with no threads and no clock, so times are plain
// numbers passed in. Most tests run a table of inputs and expected results through one loop, and
// the failure text names the case. The row helper stores its name in the field that matches the
// kind of row, the question for an AI row and the crop for an image row. The picture helper makes
// uniform images, in which a test then changes single pixels.
MonitorRow row(bool ai, int32_t checkMs, bool on = true, const std::string& name = "x") {
    MonitorRow r;
    r.ai = ai;
    r.checkMs = checkMs;
    r.on = on;
    (ai ? r.ask : r.image) = name;
    return r;
}

TEST(MonitorRowRules, IntervalsAndTheBaseTick) {
    struct Case {
        bool ai;
        int32_t checkMs;
        int32_t intervalMs;
    };
    // For image rows -1 means no pause at all, while 0 and -2 fall back to 1000 ms. For AI rows 0
    // means once a minute, and other values are raised to at least 1000 ms, so 999 becomes 1000
    // and 1001 stays.
    const Case cases[] = {
        {false, -1, 0},    {false, 1, 1},       {false, 2500, 2500}, {false, 0, 1000},  {false, -2, 1000},
        {true, 0, 60000},  {true, -1, 1000},    {true, 999, 1000},   {true, 1000, 1000}, {true, 1001, 1001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rowIntervalMs(row(c.ai, c.checkMs)), c.intervalMs) << (c.ai ? "AI" : "image") << " " << c.checkMs;

    EXPECT_EQ(baseTickMs({}), 1000) << "no rows";
    EXPECT_EQ(baseTickMs({row(false, 50, false), row(true, 0, true, "")}), 1000) << "no usable rows";
    // The tick is the shortest interval among usable rows: 2000 wins over 3000, and the 10 ms row
    // is switched off and does not count.
    EXPECT_EQ(baseTickMs({row(false, 3000), row(true, 2000), row(false, 10, false)}), 2000) << "AI rows count too";
    EXPECT_EQ(baseTickMs({row(false, 3000), row(false, -1)}), 0) << "back to back";
}

TEST(MonitorRowRules, DisplayNameUsabilityAndDueTimes) {
    MonitorRow ai = row(true, 0, true, "");
    ai.image = "logo";
    EXPECT_EQ(rowDisplayName(ai), "");
    EXPECT_FALSE(rowUsable(ai)) << "an AI row goes by its question, not its crop";
    EXPECT_TRUE(rowUsable(row(false, 0)));
    EXPECT_FALSE(rowUsable(row(false, 0, false)));

    const int64_t ms = 1'000'000;
    const MonitorRow every2s = row(false, 2000);
    EXPECT_TRUE(rowDue(every2s, 0, 5 * ms)) << "never checked";
    // The time passed is one nanosecond short of 2000 ms. Cut to whole milliseconds it is 1999, so
    // the row is not due yet.
    EXPECT_FALSE(rowDue(every2s, 1000 * ms, 2999 * ms + ms - 1)) << "whole milliseconds";
    EXPECT_TRUE(rowDue(every2s, 1000 * ms, 3000 * ms));

    MonitorRow late = row(false, 0);
    late.startMs = 5000;
    EXPECT_TRUE(waitingForStart(late, 0, 4999 * ms));
    EXPECT_FALSE(waitingForStart(late, 0, 5000 * ms));
    // A negative delay counts as none, so the row is ready at time zero.
    late.startMs = -5;
    EXPECT_FALSE(waitingForStart(late, 0, 0));
}

TEST(MonitorAlert, PositionText) {
    struct Case {
        int32_t x, y, w, h;
        double score;
        const char* text;
    };
    // A negative score leaves the percentage out, but 0.0 is a real score and prints. 0.8766
    // becomes 87.7%. A width or height of zero or less gives an empty text.
    const Case cases[] = {
        {10, 20, 30, 40, -1.0, "at 10,20  (30x40)"},
        {-5, 7, 1, 1, 0.8766, "at -5,7  (1x1)  87.7%"},
        {0, 0, 8, 8, 0.0, "at 0,0  (8x8)  0.0%"},
        {1, 2, 0, 5, 0.9, ""},
        {1, 2, 5, -1, 0.9, ""},
    };
    for (const Case& c : cases) {
        Alert alert;
        alert.x = c.x;
        alert.y = c.y;
        alert.w = c.w;
        alert.h = c.h;
        alert.score = c.score;
        EXPECT_EQ(alert.positionText(), c.text);
    }
    EXPECT_DOUBLE_EQ(Alert{}.score, -1.0) << "a fresh alert has no score";
}

TEST(AiRateBudget, TwentyQuestionsInAnySixtySeconds) {
    const int64_t s = 1'000'000'000;
    AiRateBudget budget;
    // The twenty stamps run from 100.0 s to 101.9 s in steps of a tenth, which fills the budget.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(budget.take(100 * s + i * s / 10)) << i;
    EXPECT_FALSE(budget.take(100 * s + 2 * s));
    EXPECT_FALSE(budget.take(160 * s - 1)) << "the oldest is not quite 60 s old";
    // This succeeds only because refused questions leave no stamp: 19 accepted ones remain in the
    // window and the two refusals before are not counted.
    EXPECT_TRUE(budget.take(160 * s)) << "a stamp exactly 60 s old no longer counts";
    EXPECT_FALSE(budget.take(160 * s)) << "the second is still 59.9 s old";
    EXPECT_TRUE(budget.take(160 * s + s / 10));
}

Image picture(int32_t width, int32_t height, uint32_t colour = 0xFF202020) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), colour);
    return image;
}

TEST(AiPicture, BlankPicturesAreFoundBySampling) {
    EXPECT_TRUE(looksBlank(picture(1, 1)));
    EXPECT_TRUE(looksBlank(picture(3000, 2000))) << "uniform, whatever its size";
    EXPECT_TRUE(looksBlank(Image{}));

    Image offGrid = picture(100, 100);
    offGrid.pixels[5 * 100 + 5] = 0xFFFFFFFF;  // between the sampled rows and columns (every tenth)
    EXPECT_TRUE(looksBlank(offGrid));
    Image onGrid = picture(100, 100);
    onGrid.pixels[90 * 100 + 40] = 0xFFFFFFFF;
    EXPECT_FALSE(looksBlank(onGrid));
    Image alphaOnly = picture(9, 9);
    alphaOnly.pixels[8 * 9 + 8] = 0x00202020;  // small pictures are sampled at every pixel; all 32 bits count
    EXPECT_FALSE(looksBlank(alphaOnly));
}

TEST(AiPicture, RegionIsCutFromTheFrame) {
    Image frame = picture(100, 50);
    frame.pixels[10 * 100 + 20] = 0xFFFFFFFF;
    const Point origin{1000, 500};
    struct Case {
        Rect region;
        int32_t width, height;
    };
    // Regions are in desktop coordinates and the frame starts at 1000,500. The region at 990,490
    // covers frame columns -10 to 19 and rows -10 to 9, so 20x10 remains. Subtracting the origin
    // from the smallest int32_t would overflow in 32 bits.
    const Case cases[] = {
        {{0, 0, 0, 0}, 100, 50},                   // no region: the whole frame
        {{1020, 510, 30, 20}, 30, 20},             // inside
        {{990, 490, 30, 20}, 20, 10},              // over the corner: cut
        {{1090, 540, 30, 20}, 10, 10},             // over the far edge: cut
        {{2000, 500, 30, 20}, 0, 0},               // beside the frame
        {{std::numeric_limits<int32_t>::min(), 0, 5, 5}, 0, 0},  // far off, no wrap-around
    };
    for (const Case& c : cases) {
        const Image cut = aiPicture(frame, origin, c.region);
        EXPECT_EQ(cut.width, c.width) << c.region.x << "," << c.region.y;
        EXPECT_EQ(cut.height, c.height) << c.region.x << "," << c.region.y;
    }
    // Desktop 1020,510 is frame pixel 20,10, the white one, so the cut must start exactly there
    // and not merely have the right size.
    EXPECT_EQ(aiPicture(frame, origin, {1020, 510, 30, 20}).pixels[0], 0xFFFFFFFFu);
}

TEST(AiAnswer, FoundRuleFailureReasonAndPlacement) {
    MonitorRow plain;
    MonitorRow every;
    every.every = true;
    struct Case {
        const char* answer;
        bool plainFound;
        bool everyFound;
    };
    // For a plain row just the empty text and the exact text "0" mean not found. Nothing is
    // trimmed or parsed, so " 0" and "0." count as found.
    const Case cases[] = {{"", false, false}, {"0", false, true}, {" 0", true, true}, {"0.", true, true},
                          {"2", true, true}, {"no", true, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(answerFound(plain, c.answer), c.plainFound) << "'" << c.answer << "'";
        EXPECT_EQ(answerFound(every, c.answer), c.everyFound) << "'" << c.answer << "'";
    }

    EXPECT_EQ(aiFailureReason("network down"), "network down");
    EXPECT_EQ(aiFailureReason("you are looping"), aiFailureReason("asked faster than allowed"));
    EXPECT_NE(aiFailureReason("asked faster than allowed").find("AI rate limit was reached"), std::string::npos);

    const Rect region{10, 20, 30, 40};
    // Points are percentages of the picture: 25% of 200 and 50% of 100 give 50,50, and the
    // picture's origin 10,20 moves that to 60,70. The second pair is ignored.
    EXPECT_EQ(aiAlertRect({25, 50, 90, 90}, 200, 100, {10, 20}, region), (Rect{60, 70, 0, 0})) << "the first point";
    EXPECT_EQ(aiAlertRect({0.25, 0.5}, 200, 100, {0, 0}, {}), (Rect{1, 1, 0, 0})) << "halves round away from zero";
    EXPECT_EQ(aiAlertRect({-0.25, 0}, 200, 100, {0, 0}, {}), (Rect{-1, 0, 0, 0}));
    EXPECT_EQ(aiAlertRect({}, 200, 100, {0, 0}, region), region) << "no points: the region";
    EXPECT_EQ(aiAlertRect({50}, 200, 100, {0, 0}, region), region) << "a single value is no point";
    EXPECT_EQ(aiAlertRect({NAN, 5}, 200, 100, {0, 0}, {}), Rect{}) << "neither";
    EXPECT_EQ(aiAlertRect({1e12, -1e12}, 200, 100, {0, 0}, {}),
              (Rect{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0, 0}));
}

}  // namespace
}  // namespace vel::monitor
