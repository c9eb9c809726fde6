#pragma once

#include <cstdint>

namespace vel::engine {

inline constexpr int64_t kNsPerMs = 1'000'000;
// Every wait of a run sleeps in slices this long, which bounds its reaction to a stop or a pause.
inline constexpr int32_t kWaitSliceMs = 4;
inline constexpr int64_t kPausePollUs = 4000;

}  // namespace vel::engine
