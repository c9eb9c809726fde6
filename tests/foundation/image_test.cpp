/*
 * Checks that cropping clips a rectangle to the picture and copies the right pixels, also for
 * offsets and sizes at the int32 limits. The source pixels are numbered by position, so each
 * copied pixel can be traced back to its place.
 */
#include "foundation/image.h"

#include <gtest/gtest.h>

#include <climits>

namespace vel {
namespace {

// Pixel value encodes its position so a copied region can be checked exactly.
Image numbered(int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Unique while the width stays at or below 1000: x 90, y 40 gives 40090.
            image.pixels.push_back(static_cast<uint32_t>(y * 1000 + x));
        }
    }
    return image;
}

struct CropCase {
    Rect rect;
    int32_t width;  // expected, 0 for empty
    int32_t height;
    int32_t firstX;  // expected source of the result's first pixel
    int32_t firstY;
};

TEST(ImageCrop, ClipsToThePictureAndCopiesRows) {
    const Image source = numbered(100, 50);
    // A rectangle from -10 with width 30 ends at 20, so 20 columns remain and not 30. INT32_MIN +
    // INT32_MAX is -1, which ends left of the picture and leaves nothing, while -5 + INT32_MAX
    // covers all of it.
    const CropCase cases[] = {
        {{-10, -10, 30, 30}, 20, 20, 0, 0},
        {{90, 40, 30, 30}, 10, 10, 90, 40},
        {{100, 0, 5, 5}, 0, 0, 0, 0},
        {{0, 0, 0, 10}, 0, 0, 0, 0},
        {{0, 0, -3, 10}, 0, 0, 0, 0},
        {{-50, 0, 40, 10}, 0, 0, 0, 0},
        {{5, 7, 3, 2}, 3, 2, 5, 7},
        {{0, 0, 100, 50}, 100, 50, 0, 0},
        // Offsets at the int32 limits must neither wrap nor grow the rectangle.
        {{INT32_MAX, 0, INT32_MAX, 10}, 0, 0, 0, 0},
        {{10, 10, INT32_MAX, INT32_MAX}, 90, 40, 10, 10},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, 0, 0},
        {{-5, -5, INT32_MAX, INT32_MAX}, 100, 50, 0, 0},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "crop " << c.rect.x << "," << c.rect.y << "," << c.rect.w << ","
                                        << c.rect.h);
        const Image out = source.crop(c.rect);
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        ASSERT_EQ(out.pixels.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        // An empty result has no first pixel to compare.
        if (c.width == 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        for (int32_t y = 0; y < out.height; ++y) {
            for (int32_t x = 0; x < out.width; ++x) {
                ASSERT_EQ(out.pixels[static_cast<size_t>(y * out.width + x)],
                          static_cast<uint32_t>((c.firstY + y) * 1000 + c.firstX + x));
            }
        }
    }
}

TEST(ImageCrop, EmptyOrInconsistentSourceGivesEmpty) {
    EXPECT_TRUE(Image{}.crop(0, 0, 10, 10).empty());
    // A size without pixels counts as empty, so crop must not trust width and height and read from
    // the missing buffer.
    Image noPixels;
    noPixels.width = 4;
    noPixels.height = 4;
    EXPECT_TRUE(noPixels.empty());
    EXPECT_TRUE(noPixels.crop(0, 0, 2, 2).empty());
}

}  // namespace
}  // namespace vel
