#include "platform/files/file_writing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/files/descriptor_io.h"
#include "platform/system/platform_error.h"

namespace vel::platform {
namespace {

std::string decimal(unsigned long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// This process's limit on the size of a file it writes (ulimit -f), in bytes; 0 when there is none.
unsigned long long fileSizeLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<unsigned long long>(limit.rlim_cur);
}

std::string fileSizeLimitWords(const char* systemWords) {
    return "the file would be larger than the file-size limit (ulimit -f) of " + decimal(fileSizeLimit()) +
           " bytes allows (" + systemWords + ")";
}

std::string refusalWords(const char* call, int errnum) {
    const std::string system = errnoMessage(call, errnum);
    switch (errnum) {
        case ENOSPC: return "the disk is full (" + system + ")";
        case EDQUOT: return "the disk quota is used up (" + system + ")";
        case EFBIG: return fileSizeLimitWords(system.c_str());
        default: return system;
    }
}

}  // namespace

bool writeFileBytes(const std::string& path, std::string_view bytes, std::string& error) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        error = refusalWords("open", errno);
        return false;
    }
    errno = 0;
    if (!writeAll(file, bytes.data(), bytes.size())) {
        // A write that takes nothing has no errno of its own; it only happens where no room is left.
        error = refusalWords("write", errno == 0 ? ENOSPC : errno);
        ::close(file);
        return false;
    }
    if (::close(file) != 0) {
        error = refusalWords("close", errno);
        return false;
    }
    return true;
}

std::string lackOfRoomFor(const std::string& path, unsigned long long bytes) {
    const unsigned long long limit = fileSizeLimit();
    if (limit != 0 && limit < bytes) return fileSizeLimitWords(errnoMessage("write", EFBIG).c_str());
    // The folder, not the file: the helper may have removed it, or failed before it was made.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return {};
    const unsigned long long block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    // The superuser may write into the blocks kept back for it; anyone else stops at the available ones.
    const unsigned long long free = (::geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * block;
    if (free >= bytes) return {};
    return "the disk is full (" + decimal(free) + " bytes free, about " + decimal(bytes) + " needed)";
}

}  // namespace vel::platform
