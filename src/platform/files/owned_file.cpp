/*
 * Reads a file by walking down from a base folder one name at a time, and tells where the running
 * program lies. Each step opens its name relative to the descriptor the step before left in
 * `folder`. Owner, type and size are asked of the open descriptor, not of a path, so a rename
 * between check and read cannot swap in another file.
 */
#include "platform/files/owned_file.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/file_descriptor.h"

namespace vel::platform {

namespace {

bool ownedByUsOrRoot(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

}  // namespace

bool readOwnedFile(const std::string& base, std::initializer_list<std::string_view> names, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (base.empty() || names.size() == 0) return false;
    FileDescriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;

    // Counts down to tell folders from the file: with two names it goes 2, 1 (a folder), 0 (the
    // file).
    std::size_t left = names.size();
    for (std::string_view name : names) {
        const bool last = --left == 0;
        const std::string part(name);
        // A slash would let one openat cross several folders, and O_NOFOLLOW guards only the last
        // part of a path.
        if (part.empty() || part.find('/') != std::string::npos) return false;
        // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int fd = ::openat(folder.get(), part.c_str(), flags);
        if (fd < 0) return false;
        folder.reset(fd);
        struct stat info{};
        if (::fstat(fd, &info) != 0 || !ownedByUsOrRoot(info)) return false;
        if (!last) continue;
        // The test for less than 1 comes first, so the cast to unsigned sees only positive sizes.
        if (!S_ISREG(info.st_mode) || info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > maxBytes)
            return false;
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        // A read may return less than asked, so it goes on until the size seen by fstat is
        // reached; bytes appended later are not read.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // shrunk under us, or a read error
                bytes.clear();
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    return true;
}

std::string programFilePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A path that fills the whole buffer may have been cut short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    // readlink writes no terminating NUL, so the length must come from `n`.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string programFolder() {
    const std::string path = programFilePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/opt/app" gives "/opt", while "/app" gives "/" and not an empty text, which would mean
    // unknown.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace vel::platform
