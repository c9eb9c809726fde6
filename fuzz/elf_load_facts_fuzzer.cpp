// Arbitrary bytes as a library the loader would map: reading its load facts must never read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files/elf_load_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vel::platform::ElfReadAt readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > size || out.size() > size - offset) std::abort();
        if (!out.empty()) std::memcpy(out.data(), data + offset, out.size());
        return true;
    };
    const vel::platform::ElfLoadFacts facts = vel::platform::readElfLoadFacts(size, readAt);
    if (facts.kind != vel::platform::ElfLoadFacts::Kind::ForThisMachine && !facts.needed.empty()) std::abort();
    return 0;
}
