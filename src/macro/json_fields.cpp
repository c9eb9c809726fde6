/*
 * Gives JSON readers one way to report a failure and one way to turn six numbers into a clamped
 * colour band.
 */
#include "macro/json_fields.h"

#include <cstdint>
#include <utility>

namespace vel {

bool failWith(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

HsvBand readHsvBand(const json::Value& hsv, const HsvBand& fallback) {
    if (!hsv.isArray()) {
        return fallback;
    }
    // Each default is the widest bound for its slot, so an element that is not a usable number
    // leaves that side open.
    int32_t slots[6] = {0, 0, 0, 179, 255, 255};
    for (int32_t i = 0; i < 6; ++i) {
        slots[i] = hsv.at(i).getInt(slots[i]);
    }
    if (hsv.size() < 6) {
        return fallback;
    }
    HsvBand band;
    band.enabled = true;
    band.hLo = slots[0];
    band.sLo = slots[1];
    band.vLo = slots[2];
    band.hHi = slots[3];
    band.sHi = slots[4];
    band.vHi = slots[5];
    return vision::normalizeHsvBand(band);
}

}  // namespace vel
