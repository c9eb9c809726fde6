/*
 * Checks the lookup of a named ELF section against images built in memory, so no real object file
 * is needed. buildElf lays out a well-formed image, a test may then overwrite single header fields
 * through FakeElf::put, and lookUp runs findElfSection over the bytes with a reader that records
 * any request outside them. The tests tell three results apart: found with contents, absent
 * without an error, and failed with an error.
 */
#include "platform/files/elf_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vel::platform {
namespace {

// These are the ELF values SHT_PROGBITS and SHT_NOBITS. A section of the second type takes up no
// bytes in the file, so its offset and size describe nothing that can be read.
constexpr std::uint32_t kProgBits = 1;
constexpr std::uint32_t kNoBits = 8;

struct FakeSection {
    std::string name;
    std::string data;
    std::uint32_t type = kProgBits;
};

// A minimal little-endian ELF64 image: header, section contents, the name table, then the section
// headers (null section first, the name table last).
struct FakeElf {
    std::vector<std::uint8_t> bytes;
    std::uint64_t tableOffset = 0;
    std::size_t sectionCount = 0;

    // Index 0 is the null section, so the section at position i of the list given to buildElf has
    // its header at index i + 1. A header is 64 bytes, which is also the entry size written at
    // 0x3A.
    std::uint64_t headerAt(std::size_t index) const { return tableOffset + index * 64; }

    template <typename T>
    void put(std::uint64_t at, T value) {
        // Writes the lowest byte first whatever the host's byte order: a 16-bit 40 becomes 0x28,
        // 0x00. The bytes must already exist, since nothing here grows the image.
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
};

// The order of the steps matters: contents and names go in first and their offsets are noted,
// because the section headers that follow them need those offsets. The file header is filled in
// last, once the place of the table is known.
FakeElf buildElf(const std::vector<FakeSection>& sections) {
    FakeElf elf;
    elf.bytes.assign(64, 0);
    std::vector<std::uint64_t> offsets;
    for (const FakeSection& s : sections) {
        offsets.push_back(elf.bytes.size());
        elf.bytes.insert(elf.bytes.end(), s.data.begin(), s.data.end());
    }
    // The table starts with a zero byte, so name offset 0 is the empty name, which the all-zero
    // null header then refers to.
    std::string names(1, '\0');
    std::vector<std::uint32_t> nameOffsets;
    for (const FakeSection& s : sections) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names += s.name + '\0';
    }
    const auto namesNameOffset = static_cast<std::uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';
    const std::uint64_t namesOffset = elf.bytes.size();
    elf.bytes.insert(elf.bytes.end(), names.begin(), names.end());
    while (elf.bytes.size() % 8 != 0) elf.bytes.push_back(0);

    elf.tableOffset = elf.bytes.size();
    // Two more than the caller gave: the null section and the name table. The five entries of
    // kSections make seven headers.
    elf.sectionCount = sections.size() + 2;
    elf.bytes.insert(elf.bytes.end(), elf.sectionCount * 64, 0);
    // Field places in a 64-byte section header: name offset at 0, type at 4, file offset at 24,
    // size at 32. The rest stays zero.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::uint64_t at = elf.headerAt(i + 1);
        elf.put<std::uint32_t>(at, nameOffsets[i]);
        elf.put<std::uint32_t>(at + 4, sections[i].type);
        elf.put<std::uint64_t>(at + 24, offsets[i]);
        elf.put<std::uint64_t>(at + 32, sections[i].data.size());
    }
    const std::uint64_t namesHeader = elf.headerAt(elf.sectionCount - 1);
    elf.put<std::uint32_t>(namesHeader, namesNameOffset);
    elf.put<std::uint32_t>(namesHeader + 4, 3);  // SHT_STRTAB
    elf.put<std::uint64_t>(namesHeader + 24, namesOffset);
    elf.put<std::uint64_t>(namesHeader + 32, names.size());

    // The literal is split because E is a hex digit: written together, the escape would run on
    // into the E of ELF. The last three bytes mean 64-bit, little-endian and version 1.
    std::memcpy(elf.bytes.data(),
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    // The file header fields, in order: place of the section table (0x28), size of this header
    // (0x34), size of a section header (0x3A), their count (0x3C) and the index of the name table
    // (0x3E).
    elf.put<std::uint64_t>(0x28, elf.tableOffset);
    elf.put<std::uint16_t>(0x34, 64);
    elf.put<std::uint16_t>(0x3A, 64);
    elf.put<std::uint16_t>(0x3C, static_cast<std::uint16_t>(elf.sectionCount));
    elf.put<std::uint16_t>(0x3E, static_cast<std::uint16_t>(elf.sectionCount - 1));
    return elf;
}

struct Lookup {
    bool ok = false;
    std::string bytes;
    std::string error;
    bool readOutOfBounds = false;
};

// Looks a section up in memory; the reader must never ask for bytes outside the image.
Lookup lookUp(const std::vector<std::uint8_t>& image, std::string_view name) {
    Lookup result;
    const ElfReadAt readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        // The offset is checked first so that the subtraction cannot wrap. Adding offset and
        // length instead could overflow for the huge offsets the damage cases write, and pass as a
        // small number.
        if (offset > image.size() || out.size() > image.size() - offset) {
            result.readOutOfBounds = true;
            return false;
        }
        std::memcpy(out.data(), image.data() + offset, out.size());
        return true;
    };
    ElfSection section;
    result.ok = findElfSection(image.size(), readAt, name, section, result.error);
    // The bytes stay empty both when the section is absent and when the lookup fails, so callers
    // have to look at ok and error to tell the two apart.
    if (section.found)
        result.bytes.assign(image.begin() + section.offset, image.begin() + section.offset + section.size);
    return result;
}

// The name ending in .10 comes before the one ending in .1, so a lookup that stopped at a matching
// prefix would return "ten" instead of "one". The order also fixes the header index used in the
// damage cases.
const std::vector<FakeSection> kSections = {
    {".text", "code"},        {".velrsrc.VELMARONMACRO.10", "ten"}, {".velrsrc.VELMARONMACRO.1", "one"},
    {".velrsrc.EMPTY.1", ""}, {".velrsrc.BSS.1", "xxxx", kNoBits},
};

TEST(ElfSections, FindsExactNamesAndTreatsEmptyOrBitlessSectionsAsAbsent) {
    const FakeElf elf = buildElf(kSections);
    struct Case {
        const char* name;
        const char* expected;  // nullptr: absent
    };
    const Case cases[] = {
        {".velrsrc.VELMARONMACRO.1", "one"},   {".velrsrc.VELMARONMACRO.10", "ten"},
        {".velrsrc.VELMARONMACRO", nullptr},  // a prefix of a real name
        {".velrsrc.VELMARONMACRO.2", nullptr}, {".velrsrc.EMPTY.1", nullptr},
        {".velrsrc.BSS.1", nullptr},
    };
    for (const Case& c : cases) {
        const Lookup found = lookUp(elf.bytes, c.name);
        EXPECT_TRUE(found.ok) << c.name << ": " << found.error;
        EXPECT_EQ(found.bytes, c.expected == nullptr ? "" : c.expected) << c.name;
    }
}

TEST(ElfSections, DamagedFilesFailWithoutReadingOutOfBounds) {
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    // Two sections come before it in kSections and the null header before those: 1 + 2 = 3.
    const std::size_t macro = 3;  // header index of ".velrsrc.VELMARONMACRO.1"
    struct Case {
        const char* what;
        std::function<void(FakeElf&)> damage;
        bool ok;  // well formed (the section is then simply absent)
    };
    const Case cases[] = {
        {"no section headers", [](FakeElf& e) { e.put<std::uint64_t>(0x28, 0); }, true},
        {"bad magic", [](FakeElf& e) { e.bytes[1] = 'X'; }, false},
        {"32-bit class", [](FakeElf& e) { e.bytes[4] = 1; }, false},
        {"big-endian", [](FakeElf& e) { e.bytes[5] = 2; }, false},
        {"truncated header", [](FakeElf& e) { e.bytes.erase(e.bytes.begin() + 40, e.bytes.end()); }, false},
        {"truncated section table", [](FakeElf& e) { e.bytes.erase(e.bytes.end() - 10, e.bytes.end()); }, false},
        {"table offset past the end", [](FakeElf& e) { e.put<std::uint64_t>(0x28, e.bytes.size() + 64); }, false},
        {"table offset wraps", [=](FakeElf& e) { e.put<std::uint64_t>(0x28, kHuge - 10); }, false},
        {"entry size too small", [](FakeElf& e) { e.put<std::uint16_t>(0x3A, 40); }, false},
        {"too many sections", [](FakeElf& e) { e.put<std::uint16_t>(0x3C, 0xFEFF); }, false},
        {"name table index out of range", [](FakeElf& e) { e.put<std::uint16_t>(0x3E, 50); }, false},
        {"name table past the end",
         [](FakeElf& e) { e.put<std::uint64_t>(e.headerAt(e.sectionCount - 1) + 32, e.bytes.size()); }, false},
        {"name table bitless", [](FakeElf& e) { e.put<std::uint32_t>(e.headerAt(e.sectionCount - 1) + 4, 8); }, false},
        {"contents past the end", [=](FakeElf& e) { e.put<std::uint64_t>(e.headerAt(macro) + 32, e.bytes.size()); },
         false},
        {"contents wrap around", [=](FakeElf& e) { e.put<std::uint64_t>(e.headerAt(macro) + 24, kHuge - 1); }, false},
        {"name offset past the name table", [=](FakeElf& e) { e.put<std::uint32_t>(e.headerAt(macro), 100000); }, true},
        {"extended count of zero", [](FakeElf& e) { e.put<std::uint16_t>(0x3C, 0); }, true},
    };
    // Each case damages a fresh image, so no damage carries over to the next.
    for (const Case& c : cases) {
        FakeElf elf = buildElf(kSections);
        c.damage(elf);
        const Lookup found = lookUp(elf.bytes, ".velrsrc.VELMARONMACRO.1");
        EXPECT_EQ(found.ok, c.ok) << c.what << ": " << found.error;
        // The error text must be set exactly when the lookup fails; a section that is merely
        // absent leaves it empty.
        EXPECT_EQ(found.error.empty(), c.ok) << c.what;
        EXPECT_EQ(found.bytes, "") << c.what;
        EXPECT_FALSE(found.readOutOfBounds) << c.what;
    }
}

// When the count or the name table's index does not fit the 16-bit header fields, ELF puts 0 and
// 0xFFFF there and keeps the real values in the null section header: the count in its size field
// (32), the index in its link field (40). Here those are 7 and 6. In the damage case with a count
// of zero the null header's size is also zero, so there are no sections to find.
TEST(ElfSections, ReadsExtendedSectionNumbering) {
    FakeElf elf = buildElf(kSections);
    elf.put<std::uint16_t>(0x3C, 0);
    elf.put<std::uint16_t>(0x3E, 0xFFFF);
    elf.put<std::uint64_t>(elf.headerAt(0) + 32, elf.sectionCount);
    elf.put<std::uint32_t>(elf.headerAt(0) + 40, static_cast<std::uint32_t>(elf.sectionCount - 1));
    const Lookup found = lookUp(elf.bytes, ".velrsrc.VELMARONMACRO.1");
    EXPECT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.bytes, "one");
}

}  // namespace
}  // namespace vel::platform
