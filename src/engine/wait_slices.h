#pragma once

#include <cstdint>

#include "foundation/timing.h"

namespace vel::engine {

using vel::kNsPerMs;
// Every wait of a run sleeps in slices this long, which bounds its reaction to a stop or a pause.
inline constexpr int32_t kWaitSliceMs = 4;
inline constexpr int64_t kPausePollUs = 4000;

}  // namespace vel::engine
