#pragma once

#include <atomic>
#include <cstdint>

namespace vel {

inline constexpr std::int64_t kNsPerMs = 1'000'000;

// Now on the steady (monotonic) clock, in nanoseconds: every internal time and deadline uses this clock.
std::int64_t steadyNowNs();

// Sleeps `microseconds` on the calling thread's high-resolution timer; nothing for 0 or less. Cannot be
// interrupted: callers that must react to a stop use sleepUntil. Any thread.
void preciseSleep(std::int64_t microseconds);

// Waits until the steady clock reaches `deadlineNs`, in slices of at most max(sliceMs, 1) ms, checking
// `keepGoing` after every slice. Returns true when the deadline was reached, false as soon as keepGoing is
// (or becomes) false, even when the deadline has passed meanwhile. Any thread; keepGoing is only read.
bool sleepUntil(std::int64_t deadlineNs, const std::atomic<bool>& keepGoing, std::int32_t sliceMs);

}  // namespace vel
