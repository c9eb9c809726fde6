// Arbitrary bytes as a program file: the section lookup must never read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/elf_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vel::platform::ElfReadAt readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > size || out.size() > size - offset) std::abort();
        // An empty name table is read as an empty span, whose data() may be null: memcpy must not see it.
        if (!out.empty()) std::memcpy(out.data(), data + offset, out.size());
        return true;
    };
    vel::platform::ElfSection section;
    std::string error;
    if (vel::platform::findElfSection(size, readAt, ".velrsrc.VELMARONMACRO.1", section, error) && section.found) {
        if (section.size == 0 || section.offset > size || section.size > size - section.offset) std::abort();
    }
    return 0;
}
