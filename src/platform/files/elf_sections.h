#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vel::platform {

// Where a section's bytes lie in an ELF file.
struct ElfSection {
    bool found = false;        // a section of that name with bytes in the file
    std::uint64_t offset = 0;  // file offset of its first byte
    std::uint64_t size = 0;    // length in bytes; 0 when found is false
};

// Reads exactly out.size() bytes at a file offset; false on any failure. findElfSection only asks for
// ranges it has checked against the file size.
using ElfReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Finds the first section called name in a little-endian ELF64 file of fileSize bytes. Every offset,
// size and count taken from the file is checked against fileSize (and for overflow) before it is used,
// so a damaged or hostile file can make this fail but never read out of bounds or allocate more than
// the file holds. True when the file is well formed (found tells whether the section exists with file
// contents; a section without file bytes counts as absent); false with error when it is not, or a read
// failed. Kept apart from the file access so it can be tested and fuzzed on bytes in memory.
bool findElfSection(std::uint64_t fileSize, const ElfReadAt& readAt, std::string_view name, ElfSection& section,
                    std::string& error);

}  // namespace vel::platform
