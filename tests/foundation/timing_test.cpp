/*
 * Checks the sleeping helpers against the steady clock. preciseSleep waits for a count of
 * microseconds, and sleepUntil waits for an absolute time in nanoseconds, returning true at the
 * deadline and false once its flag is cleared. Lower bounds on time are strict, while upper bounds
 * are wide enough for a busy machine.
 */
#include "foundation/timing.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/system/monotonic_sleep.h"

namespace vel {
namespace {

constexpr std::int64_t kMsNs = 1'000'000;

// Needs a fresh thread: on one where preciseSleep had already slept, threadSleepPrepared() could
// be true from the start.
TEST(PreciseSleep, NonPositiveCountsReturnWithoutPreparingTheThread) {
    std::thread([] {
        const std::int64_t start = steadyNowNs();
        preciseSleep(0);
        // Taken without its sign this would be a 5 s sleep, far beyond the 100 ms bound.
        preciseSleep(-5'000'000);
        EXPECT_LT(steadyNowNs() - start, 100 * kMsNs);
        EXPECT_FALSE(platform::threadSleepPrepared());

        preciseSleep(1500);
        EXPECT_TRUE(platform::threadSleepPrepared());
        EXPECT_GE(steadyNowNs() - start, 1'500'000);
    }).join();
}

TEST(SleepUntil, StopFlagAndPastDeadlinesAnswerAtOnce) {
    const std::atomic<bool> stopped{false};
    const std::atomic<bool> going{true};
    const std::int64_t now = steadyNowNs();
    // A stop wins even over a deadline that has already passed.
    EXPECT_FALSE(sleepUntil(now - 1000 * kMsNs, stopped, 4));
    EXPECT_FALSE(sleepUntil(now + 10'000 * kMsNs, stopped, 4));
    EXPECT_TRUE(sleepUntil(now - 1000 * kMsNs, going, 4));
    // Subtracting the current time from this deadline would overflow, so it has to be handled
    // without that difference.
    EXPECT_TRUE(sleepUntil(std::numeric_limits<std::int64_t>::min(), going, 4));
    EXPECT_LT(steadyNowNs() - now, 100 * kMsNs);
}

TEST(SleepUntil, ReachesTheDeadlineWhateverTheSlice) {
    const std::atomic<bool> going{true};
    for (std::int32_t sliceMs : {4, 1, 0, -3}) {
        const std::int64_t deadline = steadyNowNs() + 6 * kMsNs;
        EXPECT_TRUE(sleepUntil(deadline, going, sliceMs)) << "slice " << sliceMs;
        EXPECT_GE(steadyNowNs(), deadline) << "slice " << sliceMs;
    }
}

TEST(SleepUntil, ClearingTheFlagEndsALongWaitWithinASlice) {
    // Slices of 0 ms count as 1 ms; both must notice the stop long before the 30 s deadline.
    for (std::int32_t sliceMs : {4, 0}) {
        std::atomic<bool> going{true};
        const std::int64_t deadline = steadyNowNs() + 30'000 * kMsNs;
        std::int64_t returnedAt = 0;
        // Starts as true so that the final check passes only if the waiter stored false.
        bool result = true;
        std::thread waiter([&] {
            result = sleepUntil(deadline, going, sliceMs);
            returnedAt = steadyNowNs();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::int64_t clearedAt = steadyNowNs();
        going = false;
        // The waiter writes result and returnedAt without a lock; they may be read only after this
        // join.
        waiter.join();
        EXPECT_FALSE(result);
        // Generous bound: a loaded CI machine may be slow to schedule the waiter.
        EXPECT_LT(returnedAt - clearedAt, 500 * kMsNs) << "slice " << sliceMs;
    }
}

}  // namespace
}  // namespace vel
