/*
 * Checks that normalising a colour band clamps hue to 0..179 and the other bounds to 0..255,
 * without swapping inverted hues or changing the flag.
 */
#include "macro/hsv_band.h"

#include <gtest/gtest.h>

namespace vel::vision {
namespace {

TEST(HsvBand, NormaliseClampsEachBound) {
    HsvBand band{true, -4, 10, 300, 200, 255, 256};
    HsvBand n = normalizeHsvBand(band);
    EXPECT_EQ(n, (HsvBand{true, 0, 10, 255, 179, 255, 255}));
}

TEST(HsvBand, NormaliseKeepsInvertedHueAndEnabledFlag) {
    HsvBand band{false, 170, 0, 0, 10, 255, 255};
    EXPECT_EQ(normalizeHsvBand(band), band);
}

}  // namespace
}  // namespace vel::vision
