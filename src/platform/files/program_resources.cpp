/*
 * Finds a resource's section in an ELF file and hands out its bytes, either into a vector or
 * straight to another descriptor. Both ways go through openResource first, then use the offset and
 * size it found on the descriptor it left open, so the search and the copy see the same file.
 * False with an empty `error` means that the resource is absent, and false with a text means a
 * failure, so callers must look at both.
 */
#include "platform/files/program_resources.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/files/elf_sections.h"
#include "platform/files/file_descriptor.h"
#include "platform/system/platform_error.h"

namespace vel::platform {
namespace {

// pread until the range is full; short reads and interrupted calls are normal on some file systems.
bool readFully(int fd, std::uint64_t offset, std::span<std::uint8_t> out, int& errnum) {
    // pread takes its own offset, so the descriptor's position never moves. On false, `errnum` is
    // 0 when the file ended early, which lets callers tell that from a read error.
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errnum = n < 0 ? errno : 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string resourceSectionName(std::string_view type, int id) {
    // The longest 32-bit int, "-2147483648", takes 11 characters, so the buffer is large enough.
    // to_chars adds no NUL; `result.ptr` marks the end. Type "font" with id 7 gives
    // ".velrsrc.font.7".
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, id);
    std::string name = ".velrsrc.";
    name += type;
    name += '.';
    name.append(digits, result.ptr);
    return name;
}

namespace {

// Opens the ELF file at path and finds the resource's section. True with the file open and the section
// found; false with error empty when the file simply has no such resource.
bool openResource(const std::string& path, std::string_view type, int id, FileDescriptor& file,
                  ElfSection& section, std::string& error) {
    error.clear();
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = errnoMessage("open", errno) + " (" + path + ")";
        return false;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = errnoMessage("fstat", errno) + " (" + path + ")";
        return false;
    }
    // The size taken from fstat below bounds the search, and it measures content only for a
    // regular file.
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }

    // The callback can only answer true or false, so the errno of a failed pread is kept here and
    // replaces the search's own text below.
    int readErrno = 0;
    const ElfReadAt readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        return readFully(file.get(), offset, out, readErrno);
    };
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if (!findElfSection(fileSize, readAt, resourceSectionName(type, id), section, error)) {
        if (readErrno != 0) error = errnoMessage("pread", readErrno);
        error += " (" + path + ")";
        return false;
    }
    // A search that went well but matched nothing ends here: false, with no text added.
    return section.found;
}

}  // namespace

bool readResourceFromFile(const std::string& path, std::string_view type, int id, std::vector<std::uint8_t>& bytes,
                          std::string& error) {
    bytes.clear();
    FileDescriptor file(-1);
    ElfSection section;
    if (!openResource(path, type, id, file, section, error)) return false;

    int readErrno = 0;
    // An empty section gives true with empty `bytes`, since readFully then has nothing to do; only
    // the result tells it from a missing one.
    bytes.resize(static_cast<std::size_t>(section.size));
    if (!readFully(file.get(), section.offset, bytes, readErrno)) {
        bytes.clear();
        error = (readErrno != 0 ? errnoMessage("pread", readErrno) : std::string("pread: unexpected end of file")) +
                " (" + path + ")";
        return false;
    }
    return true;
}

bool copyProgramResource(std::string_view type, int id, int out, std::string& error) {
    // The kernel's link leads to the running program's file even after that file was renamed or
    // deleted.
    const std::string path = "/proc/self/exe";
    FileDescriptor file(-1);
    ElfSection section;
    if (!openResource(path, type, id, file, section, error)) return false;

    // The kernel copies from the page cache straight into `out`: no buffer of ours is filled page by page.
    auto offset = static_cast<off_t>(section.offset);
    // sendfile moves `offset` on by itself, so the loop lowers only `left`. One call may copy less
    // than asked. The bytes land at the current position of `out`, and a failure midway leaves
    // there what was already written.
    std::uint64_t left = section.size;
    while (left > 0) {
        const ssize_t n = ::sendfile(out, file.get(), &offset, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = (n < 0 ? errnoMessage("sendfile", errno) : std::string("sendfile: unexpected end of file")) +
                    " (" + path + ")";
            return false;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Each call opens and searches the program's file again, so a caller that needs the bytes
// repeatedly does better to keep them.
bool readProgramResource(std::string_view type, int id, std::vector<std::uint8_t>& bytes, std::string& error) {
    return readResourceFromFile("/proc/self/exe", type, id, bytes, error);
}

}  // namespace vel::platform
