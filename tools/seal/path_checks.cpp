#include "path_checks.h"

#include <filesystem>

namespace vel::seal {
namespace {

namespace fs = std::filesystem;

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
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : resolved).string();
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
        if (fs::is_directory(status)) {
            error = std::string(file.option) + " names a folder; give the path of the file to write: " + file.path;
            return false;
        }
        if (const char* kind = unwritableKind(status.type())) {
            error = std::string(file.option) + " names " + kind + ", not a file that can be written whole: " +
                    file.path;
            return false;
        }
        const fs::path parent = fs::path(file.path).parent_path();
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
