#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/elf_sections.h"

namespace vel::platform {

// What the dynamic loader takes from a shared object before it maps it: whether the object is one for this
// machine, how far into the file its load segments reach, and the names in its dynamic section.
struct ElfLoadFacts {
    enum class Kind {
        Unusable,            // no ELF object the loader could map: it refuses it with its own reason
        OtherMachine,        // an object of another class or machine: the loader passes over it and looks on
        ForThisMachine,
    };
    Kind kind = Kind::Unusable;
    std::uint64_t fileSize = 0;
    // The file size the load segments need: the loader maps them whole, whatever the file's size, and the first
    // touch of a page past the file's end kills the process with SIGBUS.
    std::uint64_t loadEnd = 0;
    std::string soname;
    std::vector<std::string> needed;  // DT_NEEDED, in the object's order
    std::string rpath, runpath;       // as written, colon-separated, $ORIGIN not yet replaced

    bool cutShort() const { return kind == Kind::ForThisMachine && loadEnd > fileSize; }
};

// Reads the facts from an object of fileSize bytes. Every offset and size read from the file is checked against
// fileSize before it is used, so a damaged or hostile file gives Unusable or fewer names, never a read out of
// bounds. A cut-short object keeps what could be read of its dynamic section (often nothing).
ElfLoadFacts readElfLoadFacts(std::uint64_t fileSize, const ElfReadAt& readAt);

}  // namespace vel::platform
