#include "platform/files/elf_load_facts.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <optional>
#include <string_view>

namespace vel::platform {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
#else
#error "the machine this player runs on is not known here"
#endif

// Library names and search paths are far shorter; a longer one is not a library's.
constexpr std::uint64_t kMaxNameBytes = 64u << 10;
constexpr std::uint64_t kMaxDynamicEntries = 1u << 16;

bool inFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

template <typename T>
std::optional<T> readStruct(std::uint64_t fileSize, const ElfReadAt& readAt, std::uint64_t offset) {
    if (!inFile(offset, sizeof(T), fileSize)) return std::nullopt;
    T value;
    if (!readAt(offset, std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof(T)))) return std::nullopt;
    return value;
}

// The file offset of a virtual address inside the file part of a load segment.
std::optional<std::uint64_t> fileOffsetOf(const std::vector<Elf64_Phdr>& loads, std::uint64_t address) {
    for (const Elf64_Phdr& load : loads) {
        if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) return load.p_offset + (address - load.p_vaddr);
    }
    return std::nullopt;
}

void readDynamicNames(std::uint64_t fileSize, const ElfReadAt& readAt, const Elf64_Phdr& dynamic,
                      const std::vector<Elf64_Phdr>& loads, ElfLoadFacts& facts) {
    if (!inFile(dynamic.p_offset, dynamic.p_filesz, fileSize)) return;
    std::vector<Elf64_Dyn> entries;
    std::uint64_t stringsAddress = 0, stringsSize = 0;
    bool hasStrings = false;
    for (std::uint64_t i = 0; i < dynamic.p_filesz / sizeof(Elf64_Dyn) && i < kMaxDynamicEntries; ++i) {
        const std::optional<Elf64_Dyn> entry = readStruct<Elf64_Dyn>(fileSize, readAt, dynamic.p_offset + i * sizeof(Elf64_Dyn));
        if (!entry || entry->d_tag == DT_NULL) break;
        if (entry->d_tag == DT_STRTAB) {
            stringsAddress = entry->d_un.d_ptr;
            hasStrings = true;
        }
        if (entry->d_tag == DT_STRSZ) stringsSize = entry->d_un.d_val;
        entries.push_back(*entry);
    }
    const std::optional<std::uint64_t> stringsOffset = hasStrings ? fileOffsetOf(loads, stringsAddress) : std::nullopt;
    if (!stringsOffset || !inFile(*stringsOffset, stringsSize, fileSize)) return;
    // The table holds every dynamic symbol's name too (megabytes for Qt's libraries): only the few names wanted
    // are read, each in growing pieces until its terminating zero.
    const auto text = [&](std::uint64_t at) -> std::optional<std::string> {
        if (at >= stringsSize) return std::nullopt;
        for (std::uint64_t piece = 256;; piece *= 2) {
            const std::uint64_t length = std::min(piece, stringsSize - at);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
            if (!readAt(*stringsOffset + at, bytes)) return std::nullopt;
            const auto* start = reinterpret_cast<const char*>(bytes.data());
            if (const void* end = std::memchr(start, 0, bytes.size()))
                return std::string(start, static_cast<const char*>(end));
            if (length == stringsSize - at || length >= kMaxNameBytes) return std::nullopt;
        }
    };
    for (const Elf64_Dyn& entry : entries) {
        if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_SONAME && entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH)
            continue;
        const std::optional<std::string> name = text(entry.d_un.d_val);
        if (!name) continue;
        if (entry.d_tag == DT_NEEDED) facts.needed.push_back(*name);
        if (entry.d_tag == DT_SONAME) facts.soname = *name;
        if (entry.d_tag == DT_RPATH) facts.rpath = *name;
        if (entry.d_tag == DT_RUNPATH) facts.runpath = *name;
    }
}

}  // namespace

ElfLoadFacts readElfLoadFacts(std::uint64_t fileSize, const ElfReadAt& readAt) {
    ElfLoadFacts facts;
    facts.fileSize = fileSize;
    // The loader's own checks, in its order: a header it cannot read or does not know is refused outright;
    // an object of another class or machine is passed over in favour of the next one found.
    const std::optional<Elf64_Ehdr> header = readStruct<Elf64_Ehdr>(fileSize, readAt, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return facts;
    if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_machine != kThisMachine) {
        facts.kind = ElfLoadFacts::Kind::OtherMachine;
        return facts;
    }
    if (header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_phentsize != sizeof(Elf64_Phdr) || header->e_type != ET_DYN)
        return facts;
    std::vector<Elf64_Phdr> loads;
    std::optional<Elf64_Phdr> dynamic;
    for (std::uint64_t i = 0; i < header->e_phnum; ++i) {
        const std::optional<Elf64_Phdr> segment =
            readStruct<Elf64_Phdr>(fileSize, readAt, header->e_phoff + i * sizeof(Elf64_Phdr));
        if (!segment) return facts;  // the loader cannot read its program headers either
        // A segment with no file bytes (all zero-filled) maps nothing of the file, wherever its offset points.
        if (segment->p_type == PT_LOAD && segment->p_filesz > 0) {
            loads.push_back(*segment);
            const std::uint64_t end = segment->p_offset + segment->p_filesz;
            if (end < segment->p_offset) return facts;  // wraps around: no file of ours
            if (end > facts.loadEnd) facts.loadEnd = end;
        }
        if (segment->p_type == PT_DYNAMIC) dynamic = segment;
    }
    facts.kind = ElfLoadFacts::Kind::ForThisMachine;
    if (dynamic) readDynamicNames(fileSize, readAt, *dynamic, loads, facts);
    return facts;
}

}  // namespace vel::platform
