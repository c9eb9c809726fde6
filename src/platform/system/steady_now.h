#pragma once

#include <chrono>
#include <cstdint>

namespace vel::platform {

// The steady clock's reading in nanoseconds. Times kept in shared memory are plain integers (a lock-free
// atomic holds no time_point), and the guardian, another process, compares them with its own reading: both
// sides must read the same clock, so both read it here.
inline int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vel::platform
