#include "platform/system/monotonic_sleep.h"

#include <cerrno>
#include <ctime>
#include <limits>

#include <sys/prctl.h>

namespace vel::platform {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

struct ThreadSleepState {
    bool prepared = false;
};

thread_local ThreadSleepState threadState;

void prepareThread() {
    if (threadState.prepared) return;
    threadState.prepared = true;
    // 0 would restore the default slack, so 1 ns is the smallest request. Seccomp filters or old kernels may
    // refuse; the sleeps still work, only with coarser wake-ups.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace

bool sleepMonotonicUs(std::int64_t microseconds) {
    if (microseconds <= 0) return true;
    prepareThread();
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
    const std::int64_t maxUs = (std::numeric_limits<std::int64_t>::max() - nowNs) / 1000;
    if (microseconds > maxUs) microseconds = maxUs;
    // An absolute end time lets a sleep interrupted by a signal resume without drifting.
    const std::int64_t endNs = nowNs + microseconds * 1000;
    timespec end{};
    end.tv_sec = static_cast<time_t>(endNs / kNsPerSecond);
    end.tv_nsec = static_cast<long>(endNs % kNsPerSecond);
    for (;;) {
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr);
        if (rc == 0) return true;
        if (rc != EINTR) return false;
    }
}

bool threadSleepPrepared() { return threadState.prepared; }

std::int64_t threadTimerSlackNs() {
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    return slack < 0 ? -1 : slack;
}

}  // namespace vel::platform
