#include "input/repeat_schedule.h"

#include <algorithm>

namespace vel::input {

namespace {
constexpr int64_t kNsPerMs = 1'000'000;
}

int64_t firstRepeatDueNs(int64_t nowNs, int32_t delayMs) { return nowNs + std::max<int64_t>(delayMs, 1) * kNsPerMs; }

int64_t nextRepeatDueNs(int64_t previousDueNs, int64_t nowNs, double rate, double jitterDrawMs) {
    double intervalMs = (rate > 0.1 ? 1000.0 / rate : 1000.0) + jitterDrawMs;
    if (!(intervalMs >= 1.0)) intervalMs = 1.0;  // also catches a jitter that is not a number
    if (intervalMs > 3.6e9) intervalMs = 3.6e9;  // keeps the nanosecond sum far from overflow
    int64_t intervalUs = static_cast<int64_t>(intervalMs * 1000.0);
    int64_t dueNs = previousDueNs + intervalUs * 1000;
    return dueNs <= nowNs ? nowNs + kNsPerMs : dueNs;
}

}  // namespace vel::input
