/*
 * Walks from a root folder down to one subfolder, deletes chosen files there and then tries to
 * remove the subfolder itself. Each folder is opened relative to the handle of the one above, and
 * the last two handles stay open: the folder for its entries, its parent for the final removal. A
 * folder that is absent is a normal result without an error.
 */
#include "platform/files/folder_pruning.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/platform_error.h"

namespace vel::platform {
namespace {

// Closes its descriptor when destroyed. Move assignment swaps, so the old descriptor is closed
// when the moved-from object goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// A zero byte is refused too, because c_str() would hand the system a name cut off at that point.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Names first, deletions after: removing entries while readdir walks the folder is left unspecified by POSIX.
bool listEntries(int folderFd, std::vector<std::string>* names, std::string* error) {
    // closedir closes the descriptor that fdopendir took over, so the listing gets a duplicate and
    // the caller's handle stays usable for the deletions.
    const int listFd = ::dup(folderFd);
    if (listFd < 0) {
        *error = errnoMessage("dup", errno);
        return false;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        *error = errnoMessage("fdopendir", errno);
        ::close(listFd);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names->emplace_back(name);
    }
    // Saved before closedir, which may change errno.
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        *error = errnoMessage("readdir", readError);
        return false;
    }
    return true;
}

}  // namespace

PruneResult pruneFolder(const std::filesystem::path& root, const std::vector<std::string>& components,
                        const std::function<bool(std::string_view)>& shouldDelete) {
    PruneResult result;
    if (components.empty()) {
        result.error = "pruneFolder: no folder below the root";
        return result;
    }
    // All names are checked before the first folder is opened, so a bad one stops the call before
    // it touches the disk.
    for (const std::string& component : components) {
        if (!isPlainName(component)) {
            result.error = "pruneFolder: not a plain folder name: " + component;
            return result;
        }
    }

    Fd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        if (errno != ENOENT && errno != ENOTDIR) result.error = errnoMessage("open", errno);
        return result;
    }
    Fd folder;
    // Afterwards folder is the last component and parent the one above it: for {"a", "b"} parent
    // is a and folder is b. With a single component, parent is still the root.
    for (std::size_t i = 0; i < components.size(); ++i) {
        // O_NOFOLLOW makes a link fail with ELOOP instead of being entered.
        Fd next(::openat(parent.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) result.error = errnoMessage("openat", errno);
            return result;
        }
        if (i + 1 < components.size()) {
            parent = std::move(next);
        } else {
            folder = std::move(next);
        }
    }
    result.folderFound = true;

    std::vector<std::string> names;
    // A failed listing skips the deletions, but the removal below is still tried.
    if (listEntries(folder.get(), &names, &result.error)) {
        for (const std::string& name : names) {
            struct stat info {};
            // Looks at the entry itself, so a link is not taken for the regular file it points to.
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed by someone else meanwhile
                result.error = errnoMessage("fstatat", errno);
                // Leaves only the loop: files deleted so far stay counted, and the removal of the
                // folder is still tried.
                break;
            }
            if (!S_ISREG(info.st_mode) || !shouldDelete(name)) continue;
            // unlinkat never follows: if the entry was swapped for a link meanwhile, only the link goes.
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
                if (errno == ENOENT) continue;
                result.error = errnoMessage("unlinkat", errno);
                break;
            }
            ++result.filesDeleted;
        }
    }
    // Succeeds only when the folder is empty, and fails on a link planted in its place.
    result.folderRemoved = ::unlinkat(parent.get(), components.back().c_str(), AT_REMOVEDIR) == 0;
    return result;
}

}  // namespace vel::platform
