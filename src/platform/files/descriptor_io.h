#pragma once

#include <cstddef>

namespace vel::platform {

// Writes or reads exactly `size` bytes, going on after interruptions and short transfers; false when the
// descriptor fails or, for reading, ends first.
bool writeAll(int fd, const void* data, size_t size);
bool readAll(int fd, void* data, size_t size);

// writeAll to standard error, leaving errno as it was: async-signal-safe, for a line made beforehand and written
// from a signal handler.
bool writeAllToStandardError(const void* data, size_t size);

}  // namespace vel::platform
