/*
 * Finds one section by name by walking the file in stages: the ELF header, section 0 where the
 * header's own fields are too small, the section name table, then the section headers one by one.
 * Bytes arrive only through the caller's readAt, and apart from the name table just one header is
 * held at a time. Each stage checks the range that the next one reads, so the checks must stay
 * ahead of the reads they cover.
 */
#include "platform/files/elf_sections.h"

#include <cstring>
#include <vector>

namespace vel::platform {
namespace {

// ELF64 layout (System V gABI): only the fields this reader needs.
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kSectionHeaderBytes = 64;
constexpr std::uint16_t kSectionIndexEscape = 0xFFFF;  // SHN_XINDEX: the real index is in section 0
constexpr std::uint32_t kNoBitsType = 8;               // SHT_NOBITS: takes no room in the file
// Section name tables are a few hundred bytes; anything far larger is not a real program's.
constexpr std::uint64_t kMaxNameTableBytes = 16u << 20;

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of the
// data matters: bytes 34 12 give 0x1234. The caller must make sure that at + sizeof(T) bytes are
// there.
template <typename T>
T readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value = 0;
    // The inner cast widens the byte before the shift; without it a byte moved by 32 bits or more
    // would overflow int.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
    return value;
}

struct SectionHeader {
    std::uint32_t nameOffset = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// Needs all 64 bytes of an entry. Bytes 8 to 23, the flags and the address, are skipped because
// the search uses neither.
SectionHeader parseSectionHeader(std::span<const std::uint8_t> bytes) {
    SectionHeader header;
    header.nameOffset = readLittleEndian<std::uint32_t>(bytes, 0);
    header.type = readLittleEndian<std::uint32_t>(bytes, 4);
    header.offset = readLittleEndian<std::uint64_t>(bytes, 24);
    header.size = readLittleEndian<std::uint64_t>(bytes, 32);
    header.link = readLittleEndian<std::uint32_t>(bytes, 40);
    return header;
}

// True when [offset, offset + size) lies inside the file, without overflowing.
bool inFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    // Subtracting after the first test cannot wrap, whereas offset + size could: with a file of
    // 100 bytes and offset 90, a size of 20 fails because only 10 bytes are left.
    return offset <= fileSize && size <= fileSize - offset;
}

bool fail(std::string& error, const char* what) {
    error = std::string("not a well-formed ELF64 file: ") + what;
    return false;
}

}  // namespace

bool findElfSection(std::uint64_t fileSize, const ElfReadAt& readAt, std::string_view name, ElfSection& section,
                    std::string& error) {
    // Cleared first because several paths below return true without finding anything, and found
    // must then be false.
    section = ElfSection{};
    error.clear();
    if (fileSize < kHeaderBytes) return fail(error, "shorter than its header");
    std::uint8_t header[kHeaderBytes];
    if (!readAt(0, header)) return fail(error, "header unreadable");
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return fail(error, "no ELF magic");
    if (header[4] != 2) return fail(error, "not 64-bit");
    if (header[5] != 1) return fail(error, "not little-endian");

    const std::span<const std::uint8_t> h(header);
    const auto tableOffset = readLittleEndian<std::uint64_t>(h, 0x28);
    const auto entrySize = readLittleEndian<std::uint16_t>(h, 0x3A);
    std::uint64_t count = readLittleEndian<std::uint16_t>(h, 0x3C);
    std::uint64_t namesIndex = readLittleEndian<std::uint16_t>(h, 0x3E);
    if (tableOffset == 0) return true;  // no section headers: no sections at all
    // Larger entries are accepted: entrySize is the stride between headers, and only the first 64
    // bytes of each are parsed.
    if (entrySize < kSectionHeaderBytes) return fail(error, "section header entries too small");

    auto readSectionHeader = [&](std::uint64_t index, SectionHeader& out) {
        std::uint8_t bytes[kSectionHeaderBytes];
        if (!readAt(tableOffset + index * entrySize, bytes)) return false;
        out = parseSectionHeader(bytes);
        return true;
    };

    // Checks the first entry alone, since section 0 may have to be read before the count is known.
    // It also keeps the subtraction in the later count check from wrapping.
    if (!inFile(tableOffset, entrySize, fileSize)) return fail(error, "section headers outside the file");
    // Files with 0xFF00 or more sections keep the real count and name-table index in section 0.
    if (count == 0 || namesIndex == kSectionIndexEscape) {
        SectionHeader first;
        if (!readSectionHeader(0, first)) return fail(error, "section header unreadable");
        // A size of 0 here means that there really are no sections, which the next check accepts
        // as well formed.
        if (count == 0) count = first.size;
        if (namesIndex == kSectionIndexEscape) namesIndex = first.link;
    }
    if (count == 0) return true;
    // Dividing avoids an overflow in count * entrySize: 640 bytes after the table's start hold at
    // most 10 entries of 64. Once this passes, every index below count can be read.
    if (count > (fileSize - tableOffset) / entrySize) return fail(error, "section headers outside the file");
    if (namesIndex >= count) return fail(error, "section name table index out of range");

    SectionHeader names;
    if (!readSectionHeader(namesIndex, names)) return fail(error, "section header unreadable");
    // Must come before the allocation below, which takes its size from the file.
    if (names.type == kNoBitsType || !inFile(names.offset, names.size, fileSize) || names.size > kMaxNameTableBytes) {
        return fail(error, "section name table outside the file");
    }
    std::vector<std::uint8_t> nameTable(static_cast<std::size_t>(names.size));
    if (!readAt(names.offset, nameTable)) return fail(error, "section name table unreadable");

    for (std::uint64_t i = 0; i < count; ++i) {
        SectionHeader candidate;
        if (!readSectionHeader(i, candidate)) return fail(error, "section header unreadable");
        // A name must fit, with its terminating zero, inside the name table.
        if (candidate.nameOffset >= nameTable.size() || nameTable.size() - candidate.nameOffset <= name.size())
            continue;
        // The test above leaves room for the terminator: in a table of 10 bytes, a 5-letter name
        // at offset 4 ends with its zero at index 9, the last one.
        const auto* text = reinterpret_cast<const char*>(nameTable.data()) + candidate.nameOffset;
        if (std::string_view(text, name.size()) != name || text[name.size()] != '\0') continue;

        // The first section with this name decides: if it has no bytes in the file the search ends
        // with found still false, even if a later one shares the name.
        if (candidate.type == kNoBitsType || candidate.size == 0) return true;
        if (!inFile(candidate.offset, candidate.size, fileSize))
            return fail(error, "section contents outside the file");
        section.found = true;
        section.offset = candidate.offset;
        section.size = candidate.size;
        return true;
    }
    return true;
}

}  // namespace vel::platform
