#include "vision/search_region.h"

#include <gtest/gtest.h>

#include <climits>

namespace vel::vision {
namespace {

TEST(SearchRegion, ClipsStartIntoTheFrameAndLengthAtTheFarEdge) {
    struct Case {
        Point origin;
        Rect region;
        std::optional<Rect> expected;
    };
    // A 100 x 50 frame.
    const Case cases[] = {
        {{0, 0}, {10, 5, 20, 10}, Rect{10, 5, 20, 10}},
        {{100, 200}, {110, 205, 20, 10}, Rect{10, 5, 20, 10}},
        {{0, 0}, {90, 45, 20, 10}, Rect{90, 45, 10, 5}},
        // Starting before the frame keeps the full length from the edge.
        {{0, 0}, {-30, -20, 40, 30}, Rect{0, 0, 40, 30}},
        // Starting beyond the frame keeps a one-pixel strip.
        {{0, 0}, {500, 70, 20, 10}, Rect{99, 49, 1, 1}},
        {{0, 0}, {10, 5, 0, 10}, std::nullopt},
        {{0, 0}, {10, 5, 10, -1}, std::nullopt},
        // Desktop coordinates at the int32 limits must not wrap.
        {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, Rect{99, 49, 1, 1}},
        {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, 5, 5}, Rect{0, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "region " << c.region.x << "," << c.region.y << "," << c.region.w << ","
                                        << c.region.h << " origin " << c.origin.x << "," << c.origin.y);
        EXPECT_EQ(clipRegionToFrame(100, 50, c.origin, c.region), c.expected);
    }
    EXPECT_EQ(clipRegionToFrame(0, 0, {}, Rect{0, 0, 5, 5}), std::nullopt);
}

}  // namespace
}  // namespace vel::vision
