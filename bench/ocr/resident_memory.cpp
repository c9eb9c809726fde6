/*
 * Scans Linux's /proc/self/status line by line and converts the kB figure of the first line with
 * the wanted prefix to megabytes.
 */
#include "resident_memory.h"

#include <charconv>
#include <fstream>
#include <string>

namespace vel::bench {

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        const std::size_t digits = line.find_first_of("0123456789");
        long kilobytes = 0;
        // Parsing stops at the blank before the unit; without digits the count stays 0.
        if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), kilobytes);
        return static_cast<double>(kilobytes) / 1024.0;
    }
    return 0.0;
}

}  // namespace vel::bench
