// Arbitrary bytes as the dynamic loader's cache: a lookup must never read outside them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files/loader_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vel::platform::cachedLibraryPath(std::span(data, size), "libgif.so.7");
    return 0;
}
