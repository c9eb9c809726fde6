#pragma once

#include <cstdint>
#include <optional>
#include <sys/resource.h>
#include <vector>

namespace vel::test {

// A white one-bit greyscale PNG: a few kilobytes even at 16384 x 16384, yet a gigabyte once decoded.
std::vector<uint8_t> whiteOneBitPng(uint32_t width, uint32_t height);

// Limits this process's address space to what it maps now plus `extraBytes` for the object's life; the old
// limit comes back afterwards. Nothing is limited (ok() is false) under the address sanitizer, which maps
// terabytes of shadow memory.
class ScopedAddressSpaceLimit {
public:
    explicit ScopedAddressSpaceLimit(uint64_t extraBytes);
    ~ScopedAddressSpaceLimit();
    ScopedAddressSpaceLimit(const ScopedAddressSpaceLimit&) = delete;
    ScopedAddressSpaceLimit& operator=(const ScopedAddressSpaceLimit&) = delete;
    bool ok() const { return old_.has_value(); }

private:
    std::optional<rlimit> old_;
};

}  // namespace vel::test
