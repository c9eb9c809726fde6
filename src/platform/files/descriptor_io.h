#pragma once

#include <cstddef>

namespace vel::platform {

// Writes or reads exactly `size` bytes, going on after interruptions and short transfers; false when the
// descriptor fails or, for reading, ends first.
bool writeAll(int fd, const void* data, size_t size);
bool readAll(int fd, void* data, size_t size);

}  // namespace vel::platform
