/*
 * Pure arithmetic that turns positions and characters into X11 values, without a display
 * connection.
 */
#include "platform/x11_input/x11_input_math.h"

#include <cmath>

namespace vel::platform {

int32_t pixelFromNormalized(int32_t normalized, int32_t origin, int32_t extent) {
    if (extent < 2) return origin;
    // Both ends are reachable: with extent 1920, 65535 gives 1919.
    double pixel = static_cast<double>(normalized) * (extent - 1) / 65535.0;
    return origin + static_cast<int32_t>(std::lround(pixel));
}

uint32_t keysymForCodePoint(char32_t codePoint) {
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)) return codePoint;
    return 0x01000000u | static_cast<uint32_t>(codePoint);
}

}  // namespace vel::platform
