#pragma once

#include <cstdint>

namespace vel {

// An HSV colour range applied as a mask by colour steps, masked image steps and monitor rows.
// Hue is on the 0..179 scale (half degrees); saturation and value on 0..255.
struct HsvBand {
    bool enabled = false;
    int32_t hLo = 0;
    int32_t sLo = 0;
    int32_t vLo = 0;
    int32_t hHi = 179;
    int32_t sHi = 255;
    int32_t vHi = 255;
    friend bool operator==(const HsvBand&, const HsvBand&) = default;
};

namespace vision {

// Clamps each bound on its own; a low bound above its high bound stays above it.
HsvBand normalizeHsvBand(HsvBand band);

}  // namespace vision
}  // namespace vel
