#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace vel {

// The nearest 32-bit integer, halves away from zero; 0 for a number that is not finite or does not fit.
inline int32_t roundToInt32(double value) {
    if (!std::isfinite(value)) return 0;
    const double rounded = std::round(value);
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return 0;
    return static_cast<int32_t>(rounded);
}

// Plain decimal digits with a leading minus when negative; independent of the process locale.
inline std::string decimalText(int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace vel
