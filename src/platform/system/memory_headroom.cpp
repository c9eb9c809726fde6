#include "platform/system/memory_headroom.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace vel::platform {

namespace {

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";

std::optional<uint64_t> parseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The number after "<key>:" in a "key: value kB" file such as /proc/meminfo, in bytes.
std::optional<uint64_t> kilobyteField(const std::string& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
            const std::optional<uint64_t> kilobytes = parseNumber(std::string_view(line).substr(key.size() + 1));
            if (!kilobytes) return std::nullopt;
            return *kilobytes * 1024;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> numberInFile(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    return parseNumber(text);
}

// What is left under a resource limit, given what the process uses of it now.
std::optional<uint64_t> leftUnderLimit(int resource, const char* usageKey) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::optional<uint64_t> used = kilobyteField("/proc/self/status", usageKey);
    if (!used) return std::nullopt;
    return limit.rlim_cur > *used ? limit.rlim_cur - *used : 0;
}

// The least room under the memory limits of this process's control group (version 2) and its ancestors;
// the kernel ends a process of a group that goes over, whatever malloc said before.
std::optional<uint64_t> leftInControlGroups() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    }
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::optional<uint64_t> least;
    while (true) {
        const std::string folder = std::string(kCgroupRoot) + (path == "/" ? "" : path);
        const std::optional<uint64_t> max = numberInFile(folder + "/memory.max");  // "max" reads as nothing
        const std::optional<uint64_t> current = numberInFile(folder + "/memory.current");
        if (max && current) {
            const uint64_t left = *max > *current ? *max - *current : 0;
            least = least ? std::min(*least, left) : left;
        }
        if (path == "/") break;
        const size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return least;
}

std::optional<uint64_t> availableInSystem() {
    const std::optional<uint64_t> memory = kilobyteField("/proc/meminfo", "MemAvailable");
    if (!memory) return std::nullopt;
    return *memory + kilobyteField("/proc/meminfo", "SwapFree").value_or(0);
}

}  // namespace

std::optional<uint64_t> allocatableBytes() {
    std::optional<uint64_t> least;
    for (const std::optional<uint64_t>& room : {leftUnderLimit(RLIMIT_AS, "VmSize"), leftUnderLimit(RLIMIT_DATA, "VmData"),
                                                 leftInControlGroups(), availableInSystem()}) {
        if (room) least = least ? std::min(*least, *room) : *room;
    }
    return least;
}

}  // namespace vel::platform
