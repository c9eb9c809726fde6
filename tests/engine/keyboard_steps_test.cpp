// Key events, key presses with hold and repeat, and typed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "executor_test_support.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kKeyA = 4;

// The waits start at zero so that each test measures only what it sets itself. `tweak` runs last
// and can override any default; it is checked first because calling an empty `std::function`
// throws.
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
    // Holds one entry fewer than `holdsMs`, since no press follows the last release.
    std::vector<double> gapsMs;
};

// Takes the events two at a time, a press and its release: four events give two holds and one gap.
// A press without a release at the end is left out. The check is an EXPECT because ASSERT cannot
// be used in a function that returns a value.
Presses pressesOf(const std::vector<KeyTrace::Event>& events) {
    Presses presses;
    // Written as `i + 1 < size` because `size - 1` would wrap around for an empty list.
    for (size_t i = 0; i + 1 < events.size(); i += 2) {
        EXPECT_TRUE(events[i].down && !events[i + 1].down);
        presses.holdsMs.push_back(msBetween(events[i].atNs, events[i + 1].atNs));
        if (i + 2 < events.size()) presses.gapsMs.push_back(msBetween(events[i + 1].atNs, events[i + 2].atNs));
    }
    return presses;
}

// Timeline waits absorb the time the worker lost before them, so on a loaded machine one wait may come
// out short or long; the median of a few stays where the rule puts it.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    // Sorts the function's own copy, so the caller's times keep their order. For an even count the
    // upper of the two middle values is returned.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(KeySteps, DownAndUpGoThroughTheKeySinkWithTheKeyDelay) {
    ExecutorHarness h;
    RecordedEvent down = step(EventType::KeyDown);
    down.key = kKeyA;
    // The key delay is in seconds, unlike the millisecond `dwell`: 0.1 is 100 ms.
    down.kdelay = 0.1;
    RecordedEvent up = down;
    up.type = EventType::KeyUp;
    // The copied delay is cleared so that only the one after the press counts.
    up.kdelay = 0;
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({down, up, mark("end")}, 2.0), "end");
    auto events = h.keys.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].down);
    EXPECT_FALSE(events[1].down);
    EXPECT_GE(msBetween(startNs, events[1].atNs), 50);  // 100 ms at speed 2 on the run's timeline
    EXPECT_LT(msBetween(startNs, steadyNowNs()), 1000);
}

TEST(KeyPress, HoldRepeatAndKeyDelayRules) {
    struct Case {
        const char* name;
        std::function<void(RecordedEvent&)> tweak;
        size_t presses;
        double holdMinMs, holdMaxMs;  // what the rule allows at speed 2
        double gapMs;                 // between presses
        double totalMinMs;            // the whole step, key delay included
    };
    // All times are halved by speed 2. First row: 80 / 2 = 40 held plus 200 / 2 = 100 key delay
    // gives 140. Second row: three holds of 10 and two gaps of 50 give 130, and the 5 s key delay
    // does not apply to repeats. Fourth row: 0.05 to 0.15 on a dwell of 1000 is 50 to 150 ms, so
    // 25 to 75, and nine holds take at least 225.
    const Case cases[] = {
        {"single press holds dwell then the key delay", [](auto& e) { e.dwell = 80; e.kdelay = 0.2; }, 1, 40, 40,
         0, 140},
        {"three presses with gaps and no key delay",
         [](auto& e) { e.times = 3; e.dwell = 20; e.clickgap = 100; e.kdelay = 5; }, 3, 10, 10, 50, 130},
        {"times 1 with a duration is repeat mode: no key delay",
         [](auto& e) { e.duration = 500; e.dwell = 10; e.kdelay = 5; }, 1, 5, 5, 0, 5},
        {"hold range scales dwell", [](auto& e) { e.times = 9; e.hmin = 0.05; e.hmax = 0.15; e.dwell = 1000; }, 9,
         25, 75, 0, 225},
        {"hold jitter adds to dwell", [](auto& e) { e.times = 9; e.dwell = 0; e.holdjit = 100; }, 9, 0, 50, 0, 0},
        {"humanize without jitter or range", [](auto& e) { e.times = 9; e.humanize = true; e.dwell = 1000; }, 9,
         27.5, 67.5, 0, 247},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorHarness h;
        RecordedEvent press = keyPress(c.tweak);
        const int64_t startNs = steadyNowNs();
        EXPECT_EQ(h.play({press, mark("end")}, 2.0), "end");
        const double totalMs = msBetween(startNs, steadyNowNs());
        Presses presses = pressesOf(h.keys.events());
        ASSERT_EQ(presses.holdsMs.size(), c.presses);
        const double holdMs = median(presses.holdsMs);
        EXPECT_GE(holdMs, c.holdMinMs - 5);
        EXPECT_LE(holdMs, c.holdMaxMs + 40);  // the rules tell apart by more than a loaded machine adds
        // For the jitter row the bound is 0 + 50 / 8 = 6.25 ms, more than a hold that ignored the
        // jitter would normally last. Rows with a fixed hold have no range to spread over and are
        // skipped.
        if (c.holdMaxMs > c.holdMinMs) {
            // Drawn holds spread over their range: the jitter rule's median is well above its dwell of 0.
            EXPECT_GT(holdMs, c.holdMinMs + (c.holdMaxMs - c.holdMinMs) / 8);
        }
        // A single press has no gap, and the median of nothing is 0.
        if (c.presses > 1) {
            EXPECT_GE(median(presses.gapsMs), c.gapMs - 5);
        }
        EXPECT_GE(totalMs, c.totalMinMs);
        EXPECT_LT(totalMs, c.totalMinMs + 1000);  // a key delay of 5 s (2.5 s at speed 2) would show
    }
}

TEST(KeyPress, DurationRepeatsUntilItRunsOutThenNotesAndGoesOn) {
    ExecutorHarness h;
    LogCapture log;
    RecordedEvent press = keyPress([](auto& e) {
        // No limit on the count, so the duration alone ends the step: 600 ms at speed 2 is 300.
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
    // One press takes about 5 ms held and a 10 ms gap, so some 20 presses, or 40 events, fit into
    // 300 ms. Ten events is a loose bound for slow machines.
    EXPECT_GE(h.keys.events().size(), 10u);
    EXPECT_TRUE(log.has("INFO Playback note: the repeat duration of the key press ran out"));
}

TEST(KeyPress, AStopDuringALongHoldReleasesTheKey) {
    ExecutorHarness h;
    h.begin({keyPress([](auto& e) { e.dwell = 60000; }), mark("end")});
    // Waits for the press itself instead of a fixed time, and gives up after 2000 tries so that a
    // run without a press cannot hang the test. The extra 50 ms place the stop well inside the
    // hold.
    for (int i = 0; i < 2000 && h.keys.events().empty(); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    const int64_t stopNs = steadyNowNs();
    h.player.stop();
    EXPECT_LT(msBetween(stopNs, steadyNowNs()), 1000);
    auto events = h.keys.events();
    // The second event can only come from the stop, since the hold would have lasted a minute.
    // Without it the key would stay down after the run.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].down);
    EXPECT_FALSE(events[1].down);
    EXPECT_EQ(events[1].usage, kKeyA);
    EXPECT_EQ(h.traced(), "");
}

// With `perCharMs` at 0 the text goes out in one call; above 0 it is sent one character at a time
// with that wait after each.
RecordedEvent typing(std::string text, int perCharMs = 0) {
    RecordedEvent event = step(EventType::TypeText);
    event.text = std::move(text);
    event.percharms = perCharMs;
    return event;
}

// Keeps one entry for each backend call, so the result shows how the text was split as well as
// what was typed.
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
    // In the per character row the two bytes C3 A9 stay together as one character, as do the four
    // starting with F0, and CR LF has already become a single line feed before the split. FF can
    // never occur in UTF-8 and is replaced by the three bytes of U+FFFD.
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
    // The wait of 50 / 2 = 25 ms also follows the last character, so the next step does not start
    // right on top of it. Half a millisecond is allowed for timing.
    EXPECT_GE(msBetween(calls[2].atNs, endNs), 24.5);
    EXPECT_LT(msBetween(startNs, endNs), 1000);
}

TEST(TypeText, ARefusalEndsTheRunWithTheBackendsMessage) {
    // 0 sends the whole text in one call, 1 goes character by character; both must pass the
    // refusal on.
    for (int perChar : {0, 1}) {
        ExecutorHarness h;
        h.backend.refuseText = input::InputResult{input::kInputRefused, "no keyboard"};
        EXPECT_EQ(h.play({typing("abc", perChar), mark("end")}), "");
        EXPECT_EQ(h.player.lastError(), "type_text: no keyboard");
        // The refused call is traced too. In the per character case a count of 1 means that "b"
        // and "c" were not tried after "a" was refused.
        EXPECT_EQ(typed(h.backend).size(), 1u);
    }
}

}  // namespace
}  // namespace vel::test
