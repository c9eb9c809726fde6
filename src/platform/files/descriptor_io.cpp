/*
 * Loops over read and write until the full size is transferred. A false result does not tell how
 * much was moved: part of the data may already be written or the buffer partly filled.
 */
#include "platform/files/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace vel::platform {

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAllToStandardError(const void* data, size_t size) {
    // A signal handler may interrupt code that is about to check errno.
    const int savedErrno = errno;
    const bool written = writeAll(STDERR_FILENO, data, size);
    errno = savedErrno;
    return written;
}

bool readAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, where errno is not set.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vel::platform
