// Timeline waits in real time: speeds of 2 and more keep the test short; tolerances are loose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/timing.h"
#include "player_test_support.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Plays the steps once and returns how long the run took, in milliseconds.
int64_t playTimed(Player& player, const Recording& recording, double speed) {
    auto begin = std::chrono::steady_clock::now();
    player.start(recording, 1, speed);
    waitForEnd(player);
    int64_t ms = elapsedMs(begin);
    player.stop();
    return ms;
}

TEST(PlayerTimeline, SleepsAreDividedByTheSpeed) {
    struct Case {
        double seconds;
        double speed;
        int64_t minMs;
        int64_t maxMs;
    };
    const Case cases[] = {
        {0.4, 4.0, 95, 300},
        {0.8, 8.0, 95, 300},
        {0.1, 0.0, 95, 350},  // a speed of 0 plays at 1
        {0.1, std::numeric_limits<double>::quiet_NaN(), 95, 350},
        {0.0, 2.0, 0, 150},
        {-3.0, 2.0, 0, 150},
    };
    RecordingBackend backend;
    Player player(&backend);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.speed));
        int64_t ms = playTimed(player, recordingOf({sleepFor(c.seconds)}), c.speed);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
}

TEST(PlayerTimeline, SleepRangeFactorsApplyOnlyWhenTheRangeCounts) {
    RecordingBackend backend;
    Player player(&backend);
    player.setRandomSeed(7);
    RecordedEvent ranged = sleepFor(0.2);
    ranged.smin = 0.5;
    ranged.smax = 1.5;
    int64_t ms = playTimed(player, recordingOf({ranged}), 4.0);  // 25..75 ms
    EXPECT_GE(ms, 24);
    EXPECT_LE(ms, 250);

    RecordedEvent inverted = sleepFor(0.4);
    inverted.smin = 4;
    inverted.smax = 3;  // ignored: exactly 0.4 s / 4, not four times that
    ms = playTimed(player, recordingOf({inverted}), 4.0);
    EXPECT_GE(ms, 95);
    EXPECT_LE(ms, 300);
}

TEST(PlayerTimeline, PauseInsideASleepExtendsIt) {
    RecordingBackend backend;
    Player player(&backend);
    auto begin = std::chrono::steady_clock::now();
    player.start(recordingOf({sleepFor(1.2)}), 1, 2.0);  // 600 ms
    std::this_thread::sleep_for(30ms);
    player.paused.store(true);
    std::this_thread::sleep_for(400ms);
    player.paused.store(false);
    const int64_t resumedMs = elapsedMs(begin);
    waitForEnd(player);
    int64_t ms = elapsedMs(begin);
    player.stop();
    // About 570 ms of the sleep are left at the resume, against 170 ms had the pause not counted. A busy machine
    // may notice the pause late and so count less of it: the room takes a notice 200 ms late. Measured from the
    // real resume, a late test thread cannot make this fail.
    EXPECT_GE(ms - resumedMs, 370);
    EXPECT_LE(ms, 3000);
}

// Stamps taken by comment steps on the worker, so that only the waits themselves are measured.
TEST(PlayerTimeline, TimeSpentBySlowStepsIsAbsorbedByTheNextSleep) {
    std::mutex mutex;
    std::map<std::string, int64_t> stampsMs;
    ExecutorTable table = defaultExecutors();
    table.set(EventType::Comment, [&](Player&, RunState&, const RecordedEvent& event) {
        std::lock_guard lock(mutex);
        stampsMs[event.text] = steadyNowNs() / 1'000'000;
        return true;
    });
    table.set(EventType::KeyDown, [](Player&, RunState&, const RecordedEvent& event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(event.key));
        return true;
    });
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);
    auto slowStep = [](uint16_t ms) {
        RecordedEvent event = step(EventType::KeyDown);
        event.key = ms;
        return event;
    };

    // A 100 ms sleep right after a 200 ms step returns at once.
    playTimed(player, recordingOf({sleepFor(0), slowStep(200), mark("before"), sleepFor(0.2), mark("after")}), 2.0);
    EXPECT_LE(stampsMs["after"] - stampsMs["before"], 50);

    // 120 ms of work between two 200 ms sleeps shortens the second to about 80 ms: the second sleep ends
    // 400 ms after the first began, whatever the work took.
    playTimed(player,
              recordingOf({mark("start"), sleepFor(0.4), slowStep(120), mark("before"), sleepFor(0.4), mark("after")}),
              2.0);
    EXPECT_LE(stampsMs["after"] - stampsMs["before"], 150);
    EXPECT_GE(stampsMs["after"] - stampsMs["start"], 399);
    EXPECT_LE(stampsMs["after"] - stampsMs["start"], 550);
}

TEST(PlayerTimeline, KeyDelayFollowsKeySteps) {
    ExecutorTable table = defaultExecutors();
    table.set(EventType::KeyDown,
              [](Player& player, RunState& run, const RecordedEvent& event) { return player.keyDelay(run, event); });
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);
    RecordedEvent key = step(EventType::KeyDown);
    key.kdelay = 0.4;
    int64_t ms = playTimed(player, recordingOf({key}), 4.0);
    EXPECT_GE(ms, 95);
    EXPECT_LE(ms, 300);
    key.kdelay = 0;
    EXPECT_LE(playTimed(player, recordingOf({key}), 4.0), 90);
}

// Waits called directly on a Player whose `running` the test controls, as a worker would.
class DirectWaits : public ::testing::Test {
protected:
    DirectWaits() {
        player.running.store(true);
        run.speed = 1.0;
        run.timelineDeadlineNs = steadyNowNs();
    }
    ~DirectWaits() override {
        player.running.store(false);
        if (stopper.joinable()) stopper.join();
    }
    void stopAfter(std::chrono::milliseconds delay) {
        stopper = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            player.running.store(false);
        });
    }
    RecordingBackend backend;
    Player player{&backend};
    RunState run;
    std::thread stopper;
};

TEST_F(DirectWaits, HugeAndMeaninglessLengthsAreSafe) {
    const int64_t before = run.timelineDeadlineNs;
    EXPECT_TRUE(player.waitOnTimeline(run, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_GE(run.timelineDeadlineNs, before);  // moved up to now, never back

    stopAfter(30ms);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(player.waitOnTimeline(run, 1e300));
    EXPECT_LE(elapsedMs(begin), 200);
    EXPECT_GT(run.timelineDeadlineNs, steadyNowNs());
}

TEST_F(DirectWaits, StopEndsAWaitWithinASlice) {
    stopAfter(30ms);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(player.waitUntil(steadyNowNs() + 10'000'000'000));
    int64_t ms = elapsedMs(begin);
    EXPECT_GE(ms, 25);
    EXPECT_LE(ms, 300);
}

TEST_F(DirectWaits, AZeroSleepMovesTheDeadlineUpToNow) {
    run.timelineDeadlineNs = steadyNowNs() - 5'000'000'000;
    EXPECT_TRUE(player.waitOnTimeline(run, 0));
    EXPECT_GE(run.timelineDeadlineNs, steadyNowNs() - 1'000'000'000);
}

}  // namespace
}  // namespace vel::test
