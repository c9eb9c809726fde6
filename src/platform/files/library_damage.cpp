/*
 * Searches an object and the libraries it needs for the first one whose file is too short for its
 * load segments. A queue holds the objects whose needed names are still to be looked up, and a set
 * of known names keeps any name from being searched twice.
 */
#include "platform/files/library_damage.h"

#include <charconv>
#include <deque>
#include <set>

#include "platform/files/library_search.h"

namespace vel::platform {
namespace {

std::string decimal(std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

DamagedLibrary damaged(const std::string& name, const std::string& path, const ElfLoadFacts& facts) {
    return DamagedLibrary{name, path, facts.fileSize, facts.loadEnd};
}

}  // namespace

std::optional<DamagedLibrary> firstDamagedLibrary(const std::string& objectPath) {
    const ElfLoadFacts object = elfLoadFactsOfFile(objectPath);
    // Without a soname the file name serves; for a path without a slash, rfind + 1 wraps to 0 and
    // keeps the whole path.
    if (object.cutShort())
        return damaged(object.soname.empty() ? objectPath.substr(objectPath.rfind('/') + 1) : object.soname,
                       objectPath, object);
    std::set<std::string> known = loadedLibraryNames();
    // Breadth first, as the loader maps them.
    std::deque<FoundLibrary> waiting{{objectPath, object}};
    while (!waiting.empty()) {
        const FoundLibrary requester = std::move(waiting.front());
        waiting.pop_front();
        for (const std::string& name : requester.facts.needed) {
            // Names are recorded before the search, so libraries that need each other cannot keep
            // the loop running, and a missing one is looked up once.
            if (!known.insert(name).second) continue;
            std::optional<FoundLibrary> found = findNeededLibrary(name, requester.facts, requester.path);
            if (!found || found->facts.kind != ElfLoadFacts::Kind::ForThisMachine) continue;
            if (found->facts.cutShort()) return damaged(name, found->path, found->facts);
            // A library asked for as libx.so may carry the soname libx.so.1; recording both spares
            // a second search under the other name.
            if (!found->facts.soname.empty()) known.insert(found->facts.soname);
            waiting.push_back(std::move(*found));
        }
    }
    return std::nullopt;
}

std::string damagedLibraryText(const DamagedLibrary& library) {
    return library.name + " is damaged (" + library.path + " is cut short: " + decimal(library.fileSize) +
           " bytes of at least " + decimal(library.loadEnd) + ")";
}

}  // namespace vel::platform
