#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vel::platform {

// The path the dynamic loader's cache (/etc/ld.so.cache, as ldconfig writes it) gives for the library `name`
// on this machine, or "" when the cache has none or is not in the format ldconfig has written since glibc 2.32.
// Entries for other machines and the glibc-hwcaps subfolders are passed over. Every offset is checked against
// the bytes, so a damaged cache gives "" and never a read out of bounds.
std::string cachedLibraryPath(std::span<const std::uint8_t> cache, std::string_view name);

}  // namespace vel::platform
