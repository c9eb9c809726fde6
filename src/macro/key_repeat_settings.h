#pragma once

#include <cstdint>

namespace vel {

// Emulated key auto-repeat as the macro document configures it: after delayMs a held key repeats `rate`
// times a second, each interval varied at random by up to jitterMs either way.
struct KeyRepeatSettings {
    bool enabled = false;
    int32_t delayMs = 500;
    double rate = 31.0;
    double jitterMs = 0.0;
};

}  // namespace vel
