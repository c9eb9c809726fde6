// Key events, key presses with hold and repeat, and typed text.
#include <gtest/gtest.h>

#include <functional>

#include "executor_test_support.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kKeyA = 4;

RecordedEvent keyPress(const std::function<void(RecordedEvent&)>& tweak = {}) {
    RecordedEvent event = step(EventType::KeyPress);
    event.key = kKeyA;
    event.dwell = 0;
    event.clickgap = 0;
    if (tweak) tweak(event);
    return event;
}

// Hold times in ms, and the time from each release to the next press.
struct Presses {
    std::vector<double> holdsMs;
    std::vector<double> gapsMs;
    double afterLastMs = 0;  // from the last release to the step after
};

Presses pressesOf(const std::vector<KeyTrace::Event>& events, int64_t endNs) {
    Presses presses;
    for (size_t i = 0; i + 1 < events.size(); i += 2) {
        EXPECT_TRUE(events[i].down && !events[i + 1].down);
        presses.holdsMs.push_back(msBetween(events[i].atNs, events[i + 1].atNs));
        if (i + 2 < events.size()) presses.gapsMs.push_back(msBetween(events[i + 1].atNs, events[i + 2].atNs));
    }
    if (!events.empty()) presses.afterLastMs = msBetween(events.back().atNs, endNs);
    return presses;
}

TEST(KeySteps, DownAndUpGoThroughTheKeySinkWithTheKeyDelay) {
    ExecutorHarness h;
    RecordedEvent down = step(EventType::KeyDown);
    down.key = kKeyA;
    down.kdelay = 0.1;
    RecordedEvent up = down;
    up.type = EventType::KeyUp;
    up.kdelay = 0;
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({down, up, mark("end")}, 2.0), "end");
    auto events = h.keys.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].down);
    EXPECT_FALSE(events[1].down);
    EXPECT_GE(msBetween(events[0].atNs, events[1].atNs), 49.5);  // 100 ms at speed 2
    EXPECT_LT(msBetween(startNs, steadyNowNs()), 1000);
}

TEST(KeyPress, HoldRepeatAndKeyDelayRules) {
    struct Case {
        const char* name;
        std::function<void(RecordedEvent&)> tweak;
        size_t presses;
        double holdMinMs, holdMaxMs;
        double gapMinMs;    // between presses
        double afterMinMs;  // the key delay after a single press, 0 without
        bool varies;        // the holds are drawn, not all the same
    };
    const Case cases[] = {
        {"single press holds dwell then the key delay", [](auto& e) { e.dwell = 80; e.kdelay = 0.2; }, 1, 39.5, 40,
         0, 99.5, false},
        {"three presses with gaps and no key delay",
         [](auto& e) { e.times = 3; e.dwell = 20; e.clickgap = 100; e.kdelay = 5; }, 3, 9.5, 10, 49.5, 0, false},
        {"times 1 with a duration is repeat mode: no key delay",
         [](auto& e) { e.duration = 500; e.dwell = 10; e.kdelay = 5; }, 1, 4.5, 5, 0, 0, false},
        {"hold range scales dwell", [](auto& e) { e.times = 12; e.hmin = 0.5; e.hmax = 1.5; e.dwell = 100; }, 12,
         24.5, 75, 0, 0, true},
        {"hold jitter adds to dwell", [](auto& e) { e.times = 6; e.dwell = 40; e.holdjit = 40; }, 6, 19.5, 40, 0, 0, true},
        {"humanize without jitter or range", [](auto& e) { e.times = 6; e.humanize = true; e.dwell = 1000; }, 6,
         27, 67.5, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorHarness h;
        RecordedEvent press = keyPress(c.tweak);
        EXPECT_EQ(h.play({press, mark("end")}, 2.0), "end");
        const int64_t endNs = steadyNowNs();
        Presses presses = pressesOf(h.keys.events(), endNs);
        ASSERT_EQ(presses.holdsMs.size(), c.presses);
        double shortest = 1e9, longest = 0;
        for (double hold : presses.holdsMs) {
            shortest = std::min(shortest, hold);
            longest = std::max(longest, hold);
        }
        EXPECT_GE(shortest, c.holdMinMs);
        EXPECT_LE(longest, c.holdMaxMs + 40);  // slack for a loaded machine; the rules differ by more
        if (c.varies) {
            EXPECT_GT(longest - shortest, 5);
        }
        for (double gap : presses.gapsMs) EXPECT_GE(gap, c.gapMinMs);
        if (c.afterMinMs > 0) EXPECT_GE(presses.afterLastMs, c.afterMinMs);
        else EXPECT_LT(presses.afterLastMs, 1000);
    }
}

TEST(KeyPress, DurationRepeatsUntilItRunsOutThenNotesAndGoesOn) {
    ExecutorHarness h;
    LogCapture log;
    RecordedEvent press = keyPress([](auto& e) {
        e.times = 0;
        e.duration = 600;
        e.dwell = 10;
        e.clickgap = 20;
    });
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({press, mark("end")}, 2.0), "end");
    const double tookMs = msBetween(startNs, steadyNowNs());
    EXPECT_GE(tookMs, 295);
    EXPECT_LT(tookMs, 1200);
    EXPECT_GE(h.keys.events().size(), 10u);
    EXPECT_TRUE(log.has("INFO Playback note: the repeat duration of the key press ran out"));
}

TEST(KeyPress, AStopDuringALongHoldReleasesTheKey) {
    ExecutorHarness h;
    h.begin({keyPress([](auto& e) { e.dwell = 60000; }), mark("end")});
    for (int i = 0; i < 2000 && h.keys.events().empty(); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    const int64_t stopNs = steadyNowNs();
    h.player.stop();
    EXPECT_LT(msBetween(stopNs, steadyNowNs()), 1000);
    auto events = h.keys.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].down);
    EXPECT_FALSE(events[1].down);
    EXPECT_EQ(events[1].usage, kKeyA);
    EXPECT_EQ(h.traced(), "");
}

RecordedEvent typing(std::string text, int perCharMs = 0) {
    RecordedEvent event = step(EventType::TypeText);
    event.text = std::move(text);
    event.percharms = perCharMs;
    return event;
}

std::vector<std::string> typed(const TraceBackend& backend) {
    std::vector<std::string> out;
    for (const InputCall& call : backend.only(InputCall::Text)) out.push_back(call.text);
    return out;
}

TEST(TypeText, LineBreaksVariablesAndSplitting) {
    struct Case {
        const char* name;
        RecordedEvent step;
        std::vector<std::string> typed;
    };
    const Case cases[] = {
        {"CR LF becomes one line feed", typing("one\r\ntwo"), {"one\ntwo"}},
        {"a lone CR becomes a line feed", typing("one\rtwo\r"), {"one\ntwo\n"}},
        {"variables are expanded", typing("hi ${who}"), {"hi you"}},
        {"expands to nothing: nothing is typed", typing("${empty}"), {}},
        {"per character: one call per code point", typing("h\xC3\xA9\r\n\xF0\x9F\x98\x80", 1),
         {"h", "\xC3\xA9", "\n", "\xF0\x9F\x98\x80"}},
        {"a malformed byte is typed as U+FFFD", typing("a\xFF", 1), {"a", "\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorHarness h;
        EXPECT_EQ(h.play({setVar("who", "you"), setVar("empty", ""), c.step, mark("end")}), "end");
        EXPECT_EQ(typed(h.backend), c.typed);
    }
}

TEST(TypeText, PerCharacterWaitIsScaledBySpeedAndFollowsTheLastCharacter) {
    ExecutorHarness h;
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({typing("abc", 50), mark("end")}, 2.0), "end");
    const int64_t endNs = steadyNowNs();
    auto calls = h.backend.only(InputCall::Text);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_GE(msBetween(calls[0].atNs, calls[1].atNs), 24.5);
    EXPECT_LT(msBetween(calls[0].atNs, calls[1].atNs), 150);
    EXPECT_GE(msBetween(calls[2].atNs, endNs), 24.5);
    EXPECT_LT(msBetween(startNs, endNs), 1000);
}

TEST(TypeText, ARefusalEndsTheRunWithTheBackendsMessage) {
    for (int perChar : {0, 1}) {
        ExecutorHarness h;
        h.backend.refuseText = input::InputResult{input::kInputRefused, "no keyboard"};
        EXPECT_EQ(h.play({typing("abc", perChar), mark("end")}), "");
        EXPECT_EQ(h.player.lastError(), "type_text: no keyboard");
        EXPECT_EQ(typed(h.backend).size(), 1u);
    }
}

}  // namespace
}  // namespace vel::test
