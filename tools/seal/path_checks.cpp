#include "path_checks.h"

#include <filesystem>

namespace vel::seal {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path before it gives up with ELOOP.
constexpr int kMostLinksFollowed = 40;

struct GivenFile {
    const char* option;
    const std::string& path;
};

// True when both paths name one existing file, however they are spelt (links, "..", bind mounts): the same
// device and inode. A path that does not exist yet is no file given.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec) && !ec;
}

// Two written paths that are to be one file, even before it exists.
bool sameTarget(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && (sameFile(a, b) || writtenTarget(a) == writtenTarget(b));
}

const char* unwritableKind(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::character: return "a character device";
        case fs::file_type::block: return "a block device";
        case fs::file_type::socket: return "a socket";
        default: return nullptr;
    }
}

}  // namespace

std::string writtenTarget(const std::string& path) {
    std::error_code ec;
    fs::path current = fs::absolute(path, ec);
    if (ec) return path;
    // Link by link, as the system does when it opens the path to write: weakly_canonical stops at a link whose
    // file does not exist yet, and writing there makes that file, not a file in the link's place.
    for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
        const fs::path name = current.filename();
        if (name.empty() || name == "." || name == "..") break;
        const fs::path folder = fs::weakly_canonical(current.parent_path(), ec);
        if (ec) break;
        current = folder / name;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
        const fs::path linked = fs::read_symlink(current, ec);
        if (ec) break;
        current = linked.is_absolute() ? linked : folder / linked;
    }
    const fs::path resolved = fs::weakly_canonical(current, ec);
    return (ec ? current.lexically_normal() : resolved).string();
}

// objcopy's own words for these cases ("Bad file descriptor", "is not an ordinary file") do not say which
// argument is wrong, and a written file that is also one of the files read would destroy what the user gave.
bool checkPaths(const GivenPaths& paths, std::string& error) {
    std::error_code ec;
    const GivenFile read[] = {{"--document", paths.document}, {"--raw-file", paths.rawFile}};
    for (const GivenFile& file : read) {
        if (!file.path.empty() && fs::is_directory(file.path, ec)) {
            error = std::string(file.option) + " names a folder, not a file: " + file.path;
            return false;
        }
    }
    const GivenFile written[] = {{"--output", paths.output}, {"--container-out", paths.containerOut}};
    for (const GivenFile& file : written) {
        if (file.path.empty()) continue;
        const fs::file_status status = fs::status(file.path, ec);
        if (ec == std::errc::too_many_symbolic_link_levels) {
            error = std::string(file.option) + " is a symbolic link that leads back to itself: " + file.path;
            return false;
        }
        if (fs::is_directory(status)) {
            error = std::string(file.option) + " names a folder; give the path of the file to write: " + file.path;
            return false;
        }
        if (const char* kind = unwritableKind(status.type())) {
            error = std::string(file.option) + " names " + kind + ", not a file that can be written whole: " +
                    file.path;
            return false;
        }
        // The folder the file goes in: through a link, the one its file is (or is to be) in.
        const fs::path parent = fs::path(writtenTarget(file.path)).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            error = "the folder of " + std::string(file.option) + " does not exist: " + parent.string();
            return false;
        }
    }
    const GivenFile all[] = {{"--player", paths.player},
                             {"--document", paths.document},
                             {"--raw-file", paths.rawFile},
                             {"--output", paths.output},
                             {"--container-out", paths.containerOut}};
    for (const GivenFile& target : written) {
        for (const GivenFile& other : all) {
            if (&other.path == &target.path || !sameFile(target.path, other.path)) continue;
            error = std::string(target.option) + " is the same file as " + other.option + " (" + target.path +
                    "); nothing was written";
            return false;
        }
    }
    if (sameTarget(paths.output, paths.containerOut)) {
        error = "--container-out is the same file as --output (" + paths.containerOut +
                "); the container would be lost under the program; nothing was written";
        return false;
    }
    return true;
}

}  // namespace vel::seal
