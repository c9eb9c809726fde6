#pragma once

#include <cstdint>

namespace vel::input {

// When a key pressed (or re-armed) at nowNs first repeats: after max(delayMs, 1) milliseconds.
int64_t firstRepeatDueNs(int64_t nowNs, int32_t delayMs);

// When a key that was due at previousDueNs repeats next. The interval is 1000 / rate ms (1000 ms when the rate
// is 0.1 or less) plus the drawn jitter, at least 1 ms, truncated to whole microseconds. Repeats follow the
// previous due time so they do not drift; one that fell a whole interval behind goes 1 ms from now instead
// of coming in a burst.
int64_t nextRepeatDueNs(int64_t previousDueNs, int64_t nowNs, double rate, double jitterDrawMs);

}  // namespace vel::input
