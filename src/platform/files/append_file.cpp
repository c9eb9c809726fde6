/*
 * Wraps a descriptor that the object owns from a successful open until its destructor closes it.
 * O_APPEND makes the system move to the end of the file before each write, so no position is kept
 * here.
 */
#include "platform/files/append_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/platform_error.h"

namespace vel::platform {

std::unique_ptr<AppendFile> AppendFile::open(const std::filesystem::path& path, std::string* error) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = errnoMessage("open", errno);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(fd_); }

// On failure, bytes from earlier rounds stay in the file, so repeating the whole call would
// duplicate them.
bool AppendFile::append(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errnoMessage("write", errno);
            return false;
        }
        // A write may take only part of the bytes; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace vel::platform
