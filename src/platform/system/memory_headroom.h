#pragma once

#include <cstdint>
#include <optional>

namespace vel::platform {

// How many more bytes this process can allocate before the system refuses or ends it: the least of what is
// left under its address-space and data limits, under the memory limits of its control group and the groups
// above it, and of the memory and swap the system reports available. Nothing when none of these could be
// read. A snapshot: other threads allocate too. It reads a few files under /proc and /sys (tens of
// microseconds), so callers ask only before allocations large enough to matter. Any thread may call it.
std::optional<uint64_t> allocatableBytes();

}  // namespace vel::platform
