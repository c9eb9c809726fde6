#pragma once

#include <cstdint>

namespace vel {

// Jumps, loop-backs, breaks and continues allowed in a row without a step that does outside work.
inline constexpr int64_t kJumpLimit = 1'000'000;
inline constexpr const char* kJumpGuardText =
    "stopped after 1000000 jumps \xE2\x80\x94 the macro is looping without making progress";
inline constexpr const char* kLoopGuardText =
    "stopped after 1000000 loop passes \xE2\x80\x94 the macro is looping without making progress";

}  // namespace vel
