#include "platform/files/staged_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "platform/system/platform_error.h"

namespace vel::platform {
namespace {

std::string withPath(const std::string& message, const std::string& path) { return message + " (" + path + ")"; }

// The process's umask, read the only way POSIX offers: by setting it and putting it back at once. The
// callers are single-threaded tools, so no file is created in between with the wrong mask.
mode_t currentUmask() {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// Flushes a folder's entries (a rename is only durable once its folder is on the disk).
bool syncFolder(const std::string& folder, std::string& error) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        error = withPath(errnoMessage("open", errno), folder);
        return false;
    }
    if (::fsync(dir.get()) != 0) {
        error = withPath(errnoMessage("fsync", errno), folder);
        return false;
    }
    return true;
}

}  // namespace

bool StagedReplacement::begin(const std::string& target, const std::string& label, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path path(target);
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    // In plain sight: the folder can hold a nearly whole copy of a large file, and one left by a process
    // killed outright must be one the user sees, beside the file it was for.
    std::string pattern = (parent / (path.filename().string() + "." + label + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        error = withPath(errnoMessage("mkdtemp", errno), pattern);
        return false;
    }
    target_ = target;
    folder_ = buffer.data();
    staged_ = (fs::path(folder_) / path.filename()).string();
    return true;
}

StagedReplacement::~StagedReplacement() { removeFolder(); }

std::string StagedReplacement::scratchPath(const std::string& name) const {
    return (std::filesystem::path(folder_) / name).string();
}

bool StagedReplacement::prepare(unsigned mode, std::string& error) {
    FileDescriptor file(::open(staged_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) {
        error = withPath(errnoMessage("open", errno), staged_);
        return false;
    }
    if (::fchmod(file.get(), static_cast<mode_t>(mode) & ~currentUmask() & 07777) != 0) {
        error = withPath(errnoMessage("fchmod", errno), staged_);
        return false;
    }
    if (::fsync(file.get()) != 0) {
        error = withPath(errnoMessage("fsync", errno), staged_);
        return false;
    }
    return true;
}

bool StagedReplacement::commit(std::string& error) {
    if (::rename(staged_.c_str(), target_.c_str()) != 0) {
        error = withPath(errnoMessage("rename", errno), target_);
        return false;
    }
    const std::string parent = std::filesystem::path(target_).parent_path().string();
    return syncFolder(parent.empty() ? "." : parent, error);
}

void StagedReplacement::removeFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
}

bool filePermissions(const std::string& path, unsigned& mode, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = withPath(errnoMessage("stat", errno), path);
        return false;
    }
    mode = static_cast<unsigned>(info.st_mode) & 07777;
    return true;
}

}  // namespace vel::platform
