/*
 * Predicts which file the dynamic loader would pick for a needed library, without loading it.
 * findNeededLibrary turns each search list into folders and tries them in order; each file tried
 * is opened and its ELF facts are read, which decide whether the search stops there or goes on.
 * loadedLibraryNames gives the names that need no search because their libraries are already in
 * the process.
 */
#include "platform/files/library_search.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <link.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files/descriptor_io.h"
#include "platform/files/loader_cache.h"

namespace vel::platform {
namespace {

// The loader's own folders after its cache (Debian's multiarch ones first), as `ld.so --help` lists them.
#if defined(__x86_64__)
constexpr const char* kSystemFolders[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"};
#elif defined(__aarch64__)
constexpr const char* kSystemFolders[] = {"/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib", "/usr/lib"};
#endif
constexpr const char* kLoaderCache = "/etc/ld.so.cache";
constexpr off_t kMaxCacheBytes = 64 << 20;

// Gives "/a" for "/a/b.so", "/" for "/b.so" and "." for a bare "b.so".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is returned.
std::string fileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folders of a search list: colon-separated (LD_LIBRARY_PATH also takes semicolons), an empty entry being
// the current folder, $ORIGIN the requesting object's folder. Entries with other tokens ($LIB, $PLATFORM)
// are left out: this player's libraries use none.
std::vector<std::string> searchFolders(std::string_view list, std::string_view separators, const std::string& origin) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    // The bound includes list.size() so that a trailing separator yields its empty last entry:
    // "/a:" gives "/a" and ".". An empty list would likewise give ".", so callers test for that
    // first.
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(separators, start);
        if (end == std::string_view::npos) end = list.size();
        std::string folder(list.substr(start, end - start));
        for (const std::string_view token : {std::string_view("${ORIGIN}"), std::string_view("$ORIGIN")}) {
            // The next search starts after the inserted text, so an origin that itself contains
            // the token cannot make this loop forever. With origin "/opt/app", "$ORIGIN/../lib"
            // becomes "/opt/app/../lib".
            for (std::size_t at = folder.find(token); at != std::string::npos; at = folder.find(token, at + origin.size()))
                folder.replace(at, token.size(), origin);
        }
        if (folder.find('$') == std::string::npos) folders.push_back(folder.empty() ? "." : folder);
        start = end + 1;
    }
    return folders;
}

// Gives an empty vector for each failure: a file that cannot be opened or fully read, is empty, or
// is larger than limit.
std::vector<std::uint8_t> fileBytes(const char* path, off_t limit) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    std::vector<std::uint8_t> bytes;
    // The limit is tested before the resize, so it also bounds the memory taken.
    if (::fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size <= limit) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        if (!readAll(fd, bytes.data(), bytes.size())) bytes.clear();
    }
    ::close(fd);
    return bytes;
}

// The file at `path` when it is the one the loader takes: files absent or not readable, and objects of another
// machine, are passed over.
std::optional<FoundLibrary> candidate(const std::string& path) {
    if (::access(path.c_str(), R_OK) != 0) return std::nullopt;
    FoundLibrary found{path, elfLoadFactsOfFile(path)};
    // Only this kind lets the search go on. An Unusable file is returned, because the loader would
    // stop at it and refuse it.
    if (found.facts.kind == ElfLoadFacts::Kind::OtherMachine) return std::nullopt;
    return found;
}

std::optional<FoundLibrary> firstIn(const std::vector<std::string>& folders, const std::string& name) {
    for (const std::string& folder : folders) {
        if (std::optional<FoundLibrary> found = candidate(folder + "/" + name)) return found;
    }
    return std::nullopt;
}

}  // namespace

ElfLoadFacts elfLoadFactsOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Default facts have the kind Unusable, which is also what anything other than a regular file
    // gets below.
    if (fd < 0) return {};
    struct stat status {};
    ElfLoadFacts facts;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        facts = readElfLoadFacts(static_cast<std::uint64_t>(status.st_size),
                                 [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
                                     std::size_t done = 0;
                                     while (done < out.size()) {
                                         // pread may deliver less than asked, so the loop goes on
                                         // until out is full. It takes its own offset, leaving no
                                         // file position to keep track of.
                                         const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                                                     static_cast<off_t>(offset + done));
                                         if (got < 0 && errno == EINTR) continue;
                                         // Zero means the file ended before out was full, for
                                         // instance because it shrank after fstat; that counts as
                                         // a failed read.
                                         if (got <= 0) return false;
                                         done += static_cast<std::size_t>(got);
                                     }
                                     return true;
                                 });
    }
    ::close(fd);
    return facts;
}

std::optional<FoundLibrary> findNeededLibrary(const std::string& name, const ElfLoadFacts& requester,
                                              const std::string& requesterPath) {
    // A name with a slash names one file, so there is no next folder to try: the file is returned
    // whatever its kind, even for another machine. Only its existence is tested, so an unreadable
    // one comes back as Unusable.
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), F_OK) != 0) return std::nullopt;
        return FoundLibrary{name, elfLoadFactsOfFile(name)};
    }
    const std::string origin = folderOf(requesterPath);
    if (requester.runpath.empty() && !requester.rpath.empty()) {
        if (auto found = firstIn(searchFolders(requester.rpath, ":", origin), name)) return found;
    }
    // A variable that is set but empty is skipped; searchFolders would turn it into the current
    // folder.
    if (const char* libraryPath = std::getenv("LD_LIBRARY_PATH"); libraryPath != nullptr && *libraryPath != '\0') {
        if (auto found = firstIn(searchFolders(libraryPath, ":;", origin), name)) return found;
    }
    if (!requester.runpath.empty()) {
        if (auto found = firstIn(searchFolders(requester.runpath, ":", origin), name)) return found;
    }
    // The loader reads its cache once, on its first search, and keeps it for the process: so is it here.
    static const std::vector<std::uint8_t> cache = fileBytes(kLoaderCache, kMaxCacheBytes);
    // An empty answer means no usable entry. A cache that could not be read is an empty vector and
    // ends up here as well.
    const std::string cached = cachedLibraryPath(cache, name);
    if (!cached.empty()) {
        // The cache may name a file that has since gone or cannot be read; the search then goes on
        // in the system folders.
        if (auto found = candidate(cached)) return found;
    }
    for (const char* folder : kSystemFolders) {
        if (auto found = candidate(std::string(folder) + "/" + name)) return found;
    }
    return std::nullopt;
}

std::set<std::string> loadedLibraryNames() {
    std::vector<std::string> paths;
    // The callback only collects paths; the files are opened after the iteration has ended.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            // Keeps absolute paths only. The main program is reported with an empty name and the
            // kernel's vDSO without a path, so neither has a file to read here.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            // Any other value would end the iteration early.
            return 0;
        },
        &paths);
    std::set<std::string> names;
    for (const std::string& path : paths) {
        names.insert(fileNameOf(path));
        // Both names count, since a file libx.so.1.2 may have the soname libx.so.1 and either can
        // appear as a needed name.
        if (const ElfLoadFacts facts = elfLoadFactsOfFile(path); !facts.soname.empty()) names.insert(facts.soname);
    }
    return names;
}

}  // namespace vel::platform
