/*
 * Pins down the plain RecordedEvent record and the small helpers around it: default values, the
 * conversion between kinds and script names, mouse button names, and the tests for random ranges.
 * Records are built directly, with no script involved, so the defaults seen here are the record's
 * own and not those a script reader applies. The range tests set the kind first and then the
 * bounds, since both decide the answer.
 */
#include "macro/recorded_event.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vel {
namespace {

TEST(RecordedEvent, DefaultIsAKeyDownWithNoKey) {
    RecordedEvent e;
    EXPECT_EQ(e.type, EventType::KeyDown);
    EXPECT_EQ(e.key, 0);
    // The dwell of 30 and the abort flag below belong to a record made in code; a step read from a
    // script without these keys gets 60 and false.
    EXPECT_EQ(e.dwell, 30);
    EXPECT_TRUE(e.abort);
    EXPECT_TRUE(e.force);
    EXPECT_FALSE(e.humanize);
    EXPECT_EQ(e.btn, MouseButton::Left);
    EXPECT_DOUBLE_EQ(e.threshold, 0.8);
    EXPECT_EQ(e.timeout, 5000);
    EXPECT_EQ(e.ocrengine, -1);
    EXPECT_FALSE(e.band.enabled);
    EXPECT_EQ(e.band.hHi, 179);
    EXPECT_TRUE(e.region().empty());
}

TEST(RecordedEvent, EveryScriptNameRoundTrips) {
    for (int i = 0; i < kEventTypeCount; ++i) {
        auto type = static_cast<EventType>(i);
        // The start value is a real kind, so a parser that reported success without writing its
        // result would fail here for the other kinds.
        EventType parsed = EventType::Comment;
        ASSERT_TRUE(parseEventType(eventTypeName(type), parsed)) << eventTypeName(type);
        EXPECT_EQ(parsed, type);
    }
}

TEST(RecordedEvent, ParseEventTypeIsExact) {
    struct Case {
        const char* name;
        bool ok;
        EventType expected;
    };
    const Case cases[] = {
        {"Sleep", false, EventType::Marker},       {" sleep", false, EventType::Marker},
        {"", false, EventType::Marker},            {"loopcontinue", true, EventType::LoopContinue},
        {"clickcolor", true, EventType::ClickColor}, {"sleep ", false, EventType::Marker},
    };
    for (const auto& c : cases) {
        // Marker is expected back for each refused name, which shows that a failed parse leaves
        // the output argument alone. Case and surrounding spaces both count.
        EventType out = EventType::Marker;
        EXPECT_EQ(parseEventType(c.name, out), c.ok) << '"' << c.name << '"';
        EXPECT_EQ(out, c.expected) << '"' << c.name << '"';
    }
    // These two numbers are fixed on purpose: inserting a kind before them would shift them and
    // fail here.
    EXPECT_EQ(static_cast<int>(EventType::LoopContinue), 26);
    EXPECT_EQ(static_cast<int>(EventType::ClickColor), 31);
}

TEST(RecordedEvent, ParseMouseButton) {
    EXPECT_EQ(parseMouseButton("right"), MouseButton::Right);
    EXPECT_EQ(parseMouseButton("middle"), MouseButton::Middle);
    EXPECT_EQ(parseMouseButton("x1"), MouseButton::X1);
    EXPECT_EQ(parseMouseButton("x2"), MouseButton::X2);
    // An unknown name is no error but means the left button, and a wrong case or a trailing space
    // is enough to make it unknown.
    for (const char* left : {"Right", "X1", "left", "", "middle "}) EXPECT_EQ(parseMouseButton(left), MouseButton::Left) << left;
}

TEST(RecordedEvent, RandomRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double lo, hi;
        bool range;
    };
    // Equal bounds alone do not decide: 1 to 1 is no range, while 0.5 to 0.5 is one. Reversed
    // bounds and a NaN on either side must be refused as well.
    const Case cases[] = {{1, 1, false}, {1, 2, true}, {2, 1, false}, {nan, 2, false}, {0.5, 0.5, true}, {1, nan, false}};
    for (const auto& c : cases) {
        RecordedEvent sleep;
        sleep.type = EventType::Sleep;
        sleep.smin = c.lo;
        sleep.smax = c.hi;
        EXPECT_EQ(sleep.hasSleepRange(), c.range) << c.lo << ".." << c.hi;

        RecordedEvent press;
        press.type = EventType::KeyPress;
        press.hmin = c.lo;
        press.hmax = c.hi;
        // A key delay range counts only beside a pause, so one is set here to leave the bounds as
        // the sole thing under test.
        press.kdelay = 0.5;
        press.kdmin = c.lo;
        press.kdmax = c.hi;
        EXPECT_EQ(press.hasHoldRange(), c.range);
        EXPECT_EQ(press.hasKeyDelayRange(), c.range);
    }
}

TEST(RecordedEvent, RangesBelongToTheirKinds) {
    RecordedEvent up;
    up.type = EventType::KeyUp;
    up.kdmin = 1;
    up.kdmax = 2;
    EXPECT_FALSE(up.hasKeyDelayRange()) << "no pause, no range";
    up.kdelay = 0.1;
    EXPECT_TRUE(up.hasKeyDelayRange());
    EXPECT_FALSE(up.hasHoldRange());

    RecordedEvent click;
    click.type = EventType::Click;
    // Both pairs would be valid ranges on the right kind, so only the click kind can make the
    // answers false.
    click.smin = 1;
    click.smax = 3;
    click.hmin = 1;
    click.hmax = 3;
    EXPECT_FALSE(click.hasSleepRange());
    EXPECT_FALSE(click.hasHoldRange());
}

TEST(RecordedEvent, MovedFromKeepsScalars) {
    RecordedEvent e;
    e.x = 7;
    e.text = "hello";
    e.images = {"a"};
    // Only the scalar of the source is looked at afterwards, because the content of a moved-from
    // string is unspecified.
    RecordedEvent moved = std::move(e);
    EXPECT_EQ(moved.text, "hello");
    EXPECT_EQ(e.x, 7);  // NOLINT(bugprone-use-after-move): scalars survive a move
}

}  // namespace
}  // namespace vel
