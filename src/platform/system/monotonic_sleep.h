#pragma once

#include <cstdint>

namespace vel::platform {

// Sleeps `microseconds` (> 0) on CLOCK_MONOTONIC, the clock behind std::chrono::steady_clock, resuming after
// signals until the full time has passed. Returns false when the clock refused (the caller falls back to a
// standard sleep); the time may then be partly slept.
//
// The first call on a thread lowers that thread's timer slack to 1 ns where the kernel allows it: the default
// slack of 50 us would otherwise stretch every short playback sleep. Callable from any thread.
bool sleepMonotonicUs(std::int64_t microseconds);

// Whether this thread has already done the one-time set-up of its sleeps (tests check that idle calls skip it).
bool threadSleepPrepared();

// The calling thread's timer slack in nanoseconds, or -1 when the kernel does not say.
std::int64_t threadTimerSlackNs();

}  // namespace vel::platform
