/*
 * Exercises boxDownscale and fitShortSide on inputs small enough to work out by hand. Pictures are
 * built from packed 32-bit pixels, shrunk or enlarged, and compared whole, so a wrong channel,
 * alpha or block edge shows up as a different number. The size calculation needs no pixels and
 * runs from a table.
 */
#include "vision/picture_shrink.h"

#include <gtest/gtest.h>

#include <vector>

namespace vel::vision {
namespace {

// Channels are not masked, so a value above 255 would spill into the next one. The default alpha
// matches the opaque pixels that boxDownscale is expected to return.
uint32_t bgr(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha = 0xFF) {
    return blue | green << 8 | red << 16 | alpha << 24;
}

// The pixel count is not checked against the size; the refusal test relies on this to build a
// broken picture.
Image makeImage(int32_t width, int32_t height, std::vector<uint32_t> pixels) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return image;
}

TEST(BoxDownscaleTest, AveragesEachBlockWithTruncationAndOpaqueAlpha) {
    // 2x2 to 1x1: blue (1+2+3+5)/4 = 2.75 -> 2; green 10,20,30,40 -> 25; red 255,0,0,0 -> 63; alpha dropped.
    const Image source = makeImage(2, 2, {bgr(1, 10, 255, 0), bgr(2, 20, 0, 7), bgr(3, 30, 0, 0), bgr(5, 40, 0, 9)});
    const Image out = boxDownscale(source, 1, 1);
    ASSERT_EQ(out.width, 1);
    ASSERT_EQ(out.height, 1);
    // Averaging alpha too would give (0+7+0+9)/4 = 4 here instead of 0xFF.
    EXPECT_EQ(out.pixels, std::vector<uint32_t>{bgr(2, 25, 63)});
}

TEST(BoxDownscaleTest, UnevenBlocksFollowIntegerSpans) {
    // Width 5 to 2: column 0 covers [0, 2), column 1 covers [2, 5).
    const Image source = makeImage(5, 1, {bgr(10, 0, 0), bgr(20, 0, 0), bgr(30, 0, 0), bgr(40, 0, 0), bgr(60, 0, 0)});
    const Image out = boxDownscale(source, 2, 1);
    // (10+20)/2 = 15 and (30+40+60)/3 = 43.33, truncated to 43. The outer parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(out.pixels, (std::vector<uint32_t>{bgr(15, 0, 0), bgr(43, 0, 0)}));
}

TEST(BoxDownscaleTest, LargerTargetRepeatsSourcePixelsWithoutReadingPastTheEnd) {
    const Image source = makeImage(2, 1, {bgr(1, 2, 3), bgr(4, 5, 6)});
    const Image out = boxDownscale(source, 5, 3);
    // Must be fatal: the slices below would run past the end of a shorter vector.
    ASSERT_EQ(out.pixels.size(), 15u);
    // Column j covers source column j*2/5: 0, 0, 0, 1, 1.
    const std::vector<uint32_t> row = {bgr(1, 2, 3), bgr(1, 2, 3), bgr(1, 2, 3), bgr(4, 5, 6), bgr(4, 5, 6)};
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<uint32_t>(out.pixels.begin() + y * 5, out.pixels.begin() + y * 5 + 5), row) << y;
    }
}

TEST(BoxDownscaleTest, RefusesEmptyTargetsAndBrokenSources) {
    // A valid source, so the next two refusals can only come from the target size.
    const Image source = makeImage(2, 2, {1, 2, 3, 4});
    EXPECT_TRUE(boxDownscale(source, 0, 1).empty());
    EXPECT_TRUE(boxDownscale(source, 1, -3).empty());
    EXPECT_TRUE(boxDownscale(Image{}, 1, 1).empty());
    EXPECT_TRUE(boxDownscale(makeImage(4, 4, {1, 2, 3, 4}), 2, 2).empty());  // fewer pixels than its size
}

TEST(FitShortSideTest, Cases) {
    struct Case {
        int32_t width, height, limit;
        FittedSize expected;
    };
    // When a limit applies, the long side scales with the short one: 1920 * 720 / 1080 = 1280. In
    // the unchanged cases the input size comes back as given, even with a zero side.
    const Case cases[] = {
        {1920, 1080, 0, {1920, 1080, false}},     // no limit
        {1920, 1080, -5, {1920, 1080, false}},    // no limit
        {1920, 1080, 1080, {1920, 1080, false}},  // already fits
        {1920, 1080, 2000, {1920, 1080, false}},
        {0, 1080, 100, {0, 1080, false}},  // no picture
        {1920, 1080, 720, {1280, 720, true}},
        {1080, 1920, 540, {540, 960, true}},  // portrait: the width is the short side
        {1001, 3, 1, {334, 1, true}},         // 1001 / 3 = 333.67 rounds to 334
        {10000, 2, 1, {5000, 1, true}},
        {3, 3, 1, {1, 1, true}},
    };
    for (const Case& c : cases) {
        const FittedSize got = fitShortSide(c.width, c.height, c.limit);
        EXPECT_EQ(got.width, c.expected.width) << c.width << "x" << c.height << " limit " << c.limit;
        EXPECT_EQ(got.height, c.expected.height) << c.width << "x" << c.height << " limit " << c.limit;
        EXPECT_EQ(got.changed, c.expected.changed) << c.width << "x" << c.height << " limit " << c.limit;
    }
}

}  // namespace
}  // namespace vel::vision
