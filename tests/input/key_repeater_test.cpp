#include "input/key_repeater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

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
    startWith(KeyRepeatSettings{true, 100, 10.0, 0.0});  // every 100 ms after 100 ms
    repeater.keyEvent(0x04, true);
    sleepMs(50);
    repeater.keyEvent(0x05, true);
    sleepMs(170);
    // a: pressed at 0, repeats at 100 and 200; b: pressed at 50, repeats at 150. Margins of 50 ms.
    std::vector<uint16_t> order;
    for (const auto& call : backend.calls()) order.push_back(call.usage);
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<uint16_t>(order.begin(), order.begin() + 5),
              (std::vector<uint16_t>{0x04, 0x05, 0x04, 0x05, 0x04}));
}

TEST_F(KeyRepeaterTest, PressAgainReArmsTheDelay) {
    startWith(KeyRepeatSettings{true, 200, 50.0, 0.0});
    repeater.keyEvent(0x04, true);
    sleepMs(50);
    int64_t againNs = steadyNowNs();
    repeater.keyEvent(0x04, true);
    sleepMs(260);
    std::vector<test::RecordingBackend::KeyCall> calls = backend.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_GE(calls[2].atNs - againNs, 200 * kMs) << "the second press restarts the delay";
}

TEST_F(KeyRepeaterTest, PauseStopsRepeatsAndResumeWaitsTheFullDelay) {
    startWith(KeyRepeatSettings{true, 150, 50.0, 0.0});
    repeater.keyEvent(0x04, true);
    repeater.setPaused(true);
    sleepMs(200);
    EXPECT_EQ(backend.count(0x04, true), 1u);
    int64_t resumedNs = steadyNowNs();
    repeater.setPaused(false);
    sleepMs(250);
    std::vector<test::RecordingBackend::KeyCall> calls = backend.calls();
    ASSERT_GE(calls.size(), 2u);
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
    startWith(KeyRepeatSettings{true, 20, 50.0, 0.0});
    repeater.keyEvent(0x04, true);
    KeyRepeatSettings off = kFast;
    off.enabled = false;
    repeater.configure(off);
    repeater.configure(kFast);
    repeater.keyEvent(0x05, true);
    repeater.clear();
    sleepMs(70);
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
