#include "foundation/timing.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/system/monotonic_sleep.h"
#include "platform/system/steady_now.h"

namespace vel {
namespace {

// About 31 years: keeps end-time arithmetic far from overflow for absurd requests.
constexpr std::int64_t kLongestSleepUs = 1'000'000'000'000'000;

void sleepOnThreadTimer(std::int64_t microseconds) {
    microseconds = std::min(microseconds, kLongestSleepUs);
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    if (platform::sleepMonotonicUs(microseconds)) return;
    // The monotonic clock refused: the standard sleep is coarser but never returns early.
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
}

}  // namespace

std::int64_t steadyNowNs() { return platform::steadyNowNs(); }

void preciseSleep(std::int64_t microseconds) {
    if (microseconds <= 0) return;
    sleepOnThreadTimer(microseconds);
}

bool sleepUntil(std::int64_t deadlineNs, const std::atomic<bool>& keepGoing, std::int32_t sliceMs) {
    if (!keepGoing.load()) return false;
    const std::int64_t sliceUs = std::int64_t{std::max(sliceMs, std::int32_t{1})} * 1000;
    for (;;) {
        const std::int64_t nowNs = steadyNowNs();
        if (deadlineNs <= nowNs) return true;
        // The last microsecond before the deadline is spent re-reading the clock: no timer is that fine.
        const std::int64_t waitUs = std::min(sliceUs, (deadlineNs - nowNs) / 1000);
        if (waitUs > 0) sleepOnThreadTimer(waitUs);
        if (!keepGoing.load()) return false;
    }
}

}  // namespace vel
