#include "platform/files/loader_cache.h"

#include <cstring>
#include <optional>

namespace vel::platform {
namespace {

// glibc's cache_file_new and file_entry_new (sysdeps/generic/dl-cache.h): string offsets count from the start
// of the file.
constexpr std::string_view kMagic = "glibc-ld.so.cache1.1";
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kCountAt = 20;
constexpr std::size_t kEntryBytes = 24;

// The flags of an entry the loader takes on this machine: an ELF library of libc6, and its architecture.
constexpr std::int32_t kTypeMask = 0x00ff;
constexpr std::int32_t kElfLibc6 = 0x0003;
constexpr std::int32_t kArchMask = 0xff00;
#if defined(__x86_64__)
constexpr std::int32_t kThisArch = 0x0300;
#elif defined(__aarch64__)
constexpr std::int32_t kThisArch = 0x0a00;
#else
#error "the machine this player runs on is not known here"
#endif
// An entry found in a glibc-hwcaps subfolder; the loader takes one only on CPUs it judges able to run it.
constexpr std::uint64_t kHwcapsExtension = std::uint64_t{1} << 62;

template <typename T>
T readAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

std::optional<std::string_view> textAt(std::span<const std::uint8_t> bytes, std::uint32_t at) {
    if (at >= bytes.size()) return std::nullopt;
    const auto* start = reinterpret_cast<const char*>(bytes.data() + at);
    const void* end = std::memchr(start, 0, bytes.size() - at);
    if (end == nullptr) return std::nullopt;
    return std::string_view(start, static_cast<const char*>(end) - start);
}

}  // namespace

std::string cachedLibraryPath(std::span<const std::uint8_t> cache, std::string_view name) {
    if (cache.size() < kHeaderBytes || std::string_view(reinterpret_cast<const char*>(cache.data()), kMagic.size()) != kMagic)
        return {};
    const auto count = readAt<std::uint32_t>(cache, kCountAt);
    if (count > (cache.size() - kHeaderBytes) / kEntryBytes) return {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderBytes + i * kEntryBytes;
        const auto flags = readAt<std::int32_t>(cache, at);
        const auto hwcap = readAt<std::uint64_t>(cache, at + 16);
        if ((flags & kTypeMask) != kElfLibc6 || (flags & kArchMask) != kThisArch || (hwcap & kHwcapsExtension) != 0)
            continue;
        if (textAt(cache, readAt<std::uint32_t>(cache, at + 4)) != name) continue;
        const std::optional<std::string_view> path = textAt(cache, readAt<std::uint32_t>(cache, at + 8));
        return path ? std::string(*path) : std::string();
    }
    return {};
}

}  // namespace vel::platform
