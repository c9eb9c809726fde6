#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vel::platform {

// A library whose file ends before its load segments do: a file cut short by a failed copy, a full disk or an
// interrupted upgrade. The loader would map it all the same, and the first touch of the missing part would
// kill the process with SIGBUS, without a word.
struct DamagedLibrary {
    std::string name;  // as the object that needs it names it
    std::string path;
    std::uint64_t fileSize = 0;
    std::uint64_t loadEnd = 0;
};

// The first library, in the order the loader maps them, that loading the object at `objectPath` would map from
// a file cut short: the object itself and every library it needs, directly or not, found as the loader finds
// them; libraries already in the process are taken as they are. Nothing when all are whole; libraries that are
// missing or no ELF object at all are left to the loader, which names them itself.
std::optional<DamagedLibrary> firstDamagedLibrary(const std::string& objectPath);

// "<name> is damaged (<path> is cut short: <size> bytes of at least <needed>)".
std::string damagedLibraryText(const DamagedLibrary& library);

}  // namespace vel::platform
