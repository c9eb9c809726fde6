/*
 * Forces each bound of a colour band into its own scale, so hue 200 becomes 179 and saturation -5
 * becomes 0; `enabled` passes through unchanged.
 */
#include "macro/hsv_band.h"

#include <algorithm>

namespace vel::vision {

HsvBand normalizeHsvBand(HsvBand band) {
    auto clampTo = [](int32_t v, int32_t hi) { return std::clamp(v, 0, hi); };
    band.hLo = clampTo(band.hLo, 179);
    band.hHi = clampTo(band.hHi, 179);
    band.sLo = clampTo(band.sLo, 255);
    band.sHi = clampTo(band.sHi, 255);
    band.vLo = clampTo(band.vLo, 255);
    band.vHi = clampTo(band.vHi, 255);
    return band;
}

}  // namespace vel::vision
