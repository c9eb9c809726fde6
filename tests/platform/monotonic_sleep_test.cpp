/*
 * Checks that a 2000 microsecond sleep lasts at least that long and leaves its thread's timer
 * slack at 1 ns.
 */
#include "platform/system/monotonic_sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vel::platform {
namespace {

TEST(MonotonicSleep, LowersTimerSlackOnlyForThreadsThatSleep) {
    std::int64_t untouched = 0;
    // Slack belongs to a thread and is inherited from its creator, so each reading gets a fresh
    // thread.
    std::thread([&] { untouched = threadTimerSlackNs(); }).join();
    std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(sleepMonotonicUs(2000));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
        EXPECT_EQ(threadTimerSlackNs(), 1);
    }).join();
    EXPECT_NE(untouched, 1);
}

}  // namespace
}  // namespace vel::platform
