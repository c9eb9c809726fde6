#include "input/key_repeater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "input/repeat_schedule.h"
#include "recording_backend.h"

namespace vel::input {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(RepeatSchedule, DueTimes) {
    EXPECT_EQ(firstRepeatDueNs(7 * kMs, 500), 507 * kMs);
    EXPECT_EQ(firstRepeatDueNs(7 * kMs, 1), 8 * kMs);
    EXPECT_EQ(firstRepeatDueNs(7 * kMs, 0), 8 * kMs);
    EXPECT_EQ(firstRepeatDueNs(7 * kMs, -20), 8 * kMs);

    struct Case {
        double rate;
        double jitterMs;
        int64_t expectedIntervalNs;
    };
    const int64_t previous = 1000 * kMs;
    for (const Case& c : {
             Case{31.0, 0.0, 32'258'000},  // 32.258 ms truncated to whole microseconds
             Case{31.0, 10.0, 42'258'000},
             Case{31.0, -10.0, 22'258'000},
             Case{31.0, -40.0, 1'000'000},  // never below 1 ms
             Case{31.0, NAN, 1'000'000},
             Case{0.0, 0.0, 1000 * kMs},
             Case{0.1, 0.0, 1000 * kMs},
             Case{-5.0, 0.0, 1000 * kMs},
             Case{1000.0, 0.0, 1 * kMs},
             Case{3.0, 0.0, 333'333'000},
         }) {
        EXPECT_EQ(nextRepeatDueNs(previous, previous, c.rate, c.jitterMs) - previous, c.expectedIntervalNs)
            << "rate " << c.rate << " jitter " << c.jitterMs;
    }
    // Fallen a whole interval behind: 1 ms from now, no burst.
    EXPECT_EQ(nextRepeatDueNs(previous, previous + 40 * kMs, 31.0, 0.0), previous + 41 * kMs);
    EXPECT_EQ(nextRepeatDueNs(previous, previous + 32'258'000, 31.0, 0.0), previous + 33'258'000);
    EXPECT_EQ(nextRepeatDueNs(previous, previous + 32'257'999, 31.0, 0.0), previous + 32'258'000);
}

class KeyRepeaterTest : public testing::Test {
protected:
    void startWith(KeyRepeatSettings settings) {
        repeater.setBackend(&backend);
        repeater.configure(settings);
        repeater.start();
    }
    static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Polls instead of sleeping a fixed time: a loaded machine may run the repeat thread late.
    template <typename Condition>
    static bool waitFor(Condition condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            sleepMs(5);
        }
        return true;
    }
    std::vector<int64_t> downTimes(uint16_t usage) const {
        std::vector<int64_t> times;
        for (const auto& call : backend.calls())
            if (call.usage == usage && call.down) times.push_back(call.atNs);
        return times;
    }

    test::RecordingBackend backend;
    KeyRepeater repeater;
};

const KeyRepeatSettings kFast{true, 40, 50.0, 0.0};  // first repeat after 40 ms, then every 20 ms

TEST_F(KeyRepeaterTest, HeldKeyRepeatsOnScheduleFromTheRepeatThread) {
    startWith(kFast);
    int64_t pressedNs = steadyNowNs();
    repeater.keyEvent(0x04, true);
    sleepMs(150);
    repeater.keyEvent(0x04, false);
    std::vector<test::RecordingBackend::KeyCall> calls = backend.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_TRUE(calls.front().down);
    EXPECT_FALSE(calls.back().down);
    // Expected about (150 - 40) / 20 + 1 = 6 repeats; loaded machines may lose a couple.
    size_t repeats = backend.count(0x04, true) - 1;
    EXPECT_GE(repeats, 2u);
    EXPECT_LE(repeats, 7u);  // never a burst, however late the thread ran
    EXPECT_GE(calls[1].atNs - pressedNs, 40 * kMs);
    for (const auto& call : calls) EXPECT_NE(call.thread, std::this_thread::get_id());

    size_t before = backend.calls().size();
    sleepMs(60);
    EXPECT_EQ(backend.calls().size(), before) << "a released key must not repeat";
}

TEST_F(KeyRepeaterTest, DisabledSendsThePressThroughTheThreadWithoutRepeats) {
    startWith(KeyRepeatSettings{});
    repeater.keyEvent(0x04, true);
    repeater.keyEvent(0, true);
    sleepMs(60);
    std::vector<test::RecordingBackend::KeyCall> calls = backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

TEST_F(KeyRepeaterTest, BeforeStartEventsGoStraightToTheBackend) {
    repeater.setBackend(&backend);
    repeater.keyEvent(0x05, true);
    std::vector<test::RecordingBackend::KeyCall> calls = backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

TEST_F(KeyRepeaterTest, TwoKeysRepeatOnTheirOwnSchedules) {
    startWith(KeyRepeatSettings{true, 400, 10.0, 0.0});  // every 100 ms after 400 ms
    int64_t aPressedNs = steadyNowNs();
    repeater.keyEvent(0x04, true);
    sleepMs(250);
    int64_t bPressedNs = steadyNowNs();
    repeater.keyEvent(0x05, true);
    // Bounds are measured from the real press times, so a late sleep or a busy machine only moves them.
    ASSERT_TRUE(waitFor([&] { return downTimes(0x04).size() >= 3 && downTimes(0x05).size() >= 2; }));
    std::vector<int64_t> a = downTimes(0x04);
    std::vector<int64_t> b = downTimes(0x05);
    EXPECT_GE(a[1] - aPressedNs, 400 * kMs);
    EXPECT_GE(a[2] - aPressedNs, 500 * kMs);
    EXPECT_GE(b[1] - bPressedNs, 400 * kMs) << "the second key waits its own delay";
    // Had pressing the second key re-armed the first one, its repeat would come 400 ms after that press;
    // this leaves 250 ms of room for a late repeat thread.
    EXPECT_LT(a[1] - bPressedNs, 400 * kMs) << "pressing another key must not delay a held one";
}

TEST_F(KeyRepeaterTest, PressAgainReArmsTheDelay) {
    startWith(KeyRepeatSettings{true, 200, 50.0, 0.0});
    repeater.keyEvent(0x04, true);
    sleepMs(50);
    int64_t againNs = steadyNowNs();
    repeater.keyEvent(0x04, true);
    // keyEvent returns once the press is sent, so everything after this point follows the new schedule;
    // repeats of the first press that a late sleep let through stay before it.
    size_t sentBefore = backend.calls().size();
    ASSERT_TRUE(waitFor([&] { return backend.calls().size() > sentBefore; }));
    EXPECT_GE(backend.calls()[sentBefore].atNs - againNs, 200 * kMs) << "the second press restarts the delay";
}

TEST_F(KeyRepeaterTest, PauseStopsRepeatsAndResumeWaitsTheFullDelay) {
    startWith(KeyRepeatSettings{true, 150, 50.0, 0.0});
    repeater.keyEvent(0x04, true);
    repeater.setPaused(true);
    sleepMs(200);
    EXPECT_EQ(backend.count(0x04, true), 1u);
    int64_t resumedNs = steadyNowNs();
    repeater.setPaused(false);
    ASSERT_TRUE(waitFor([&] { return backend.calls().size() >= 2; }));
    std::vector<test::RecordingBackend::KeyCall> calls = backend.calls();
    EXPECT_GE(calls[1].atNs - resumedNs, 150 * kMs);
}

TEST_F(KeyRepeaterTest, KeysPressedWhilePausedOrDisabledNeverRepeat) {
    startWith(KeyRepeatSettings{true, 20, 50.0, 0.0});
    repeater.setPaused(true);
    repeater.keyEvent(0x04, true);
    repeater.setPaused(false);
    KeyRepeatSettings off = kFast;
    off.enabled = false;
    repeater.configure(off);
    repeater.keyEvent(0x05, true);
    repeater.configure(kFast);
    sleepMs(80);
    EXPECT_EQ(backend.count(0x04, true), 1u);
    EXPECT_EQ(backend.count(0x05, true), 1u);
}

TEST_F(KeyRepeaterTest, DisablingOrClearingForgetsHeldKeys) {
    // The first repeat is due 200 ms after a press, far more than a loaded machine takes between two calls
    // here, so any repeat comes from a key that should have been forgotten.
    const KeyRepeatSettings slowStart{true, 200, 50.0, 0.0};
    startWith(slowStart);
    repeater.keyEvent(0x04, true);
    KeyRepeatSettings off = slowStart;
    off.enabled = false;
    repeater.configure(off);
    repeater.configure(slowStart);
    repeater.keyEvent(0x05, true);
    repeater.clear();
    sleepMs(300);
    EXPECT_EQ(backend.count(0x04, true), 1u);
    EXPECT_EQ(backend.count(0x05, true), 1u);
}

TEST_F(KeyRepeaterTest, DestroyingWithAHeldKeyStopsAtOnce) {
    auto local = std::make_unique<KeyRepeater>();
    local->setBackend(&backend);
    local->configure(kFast);
    local->start();
    local->keyEvent(0x04, true);
    auto start = std::chrono::steady_clock::now();
    local.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    size_t after = backend.calls().size();
    sleepMs(50);
    EXPECT_EQ(backend.calls().size(), after);
}

}  // namespace
}  // namespace vel::input
