// The player's window left out of its own captures.
#include "vision/capture_mask.h"

#include <gtest/gtest.h>

namespace vel::vision {
namespace {

TEST(CaptureMask, BlacksOutOnlyTheMaskedPartOfAFrame) {
    Image frame;
    frame.width = 6;
    frame.height = 4;
    frame.pixels.assign(24, 0xFFFFFFFFu);
    // The frame shows the desktop from 100, 50; the mask reaches past its right and bottom edges.
    setCaptureMask(Rect{104, 52, 10, 10});
    applyCaptureMask(frame, Point{100, 50});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(frame.pixels[static_cast<size_t>(y * 6 + x)], (x >= 4 && y >= 2) ? 0xFF000000u : 0xFFFFFFFFu)
                << x << "," << y;

    Image untouched = frame;
    setCaptureMask(Rect{0, 0, 50, 50});  // outside the frame
    applyCaptureMask(frame, Point{100, 50});
    EXPECT_EQ(frame.pixels, untouched.pixels);
    setCaptureMask(Rect{});
    applyCaptureMask(frame, Point{0, 0});
    EXPECT_EQ(frame.pixels, untouched.pixels);
}

}  // namespace
}  // namespace vel::vision
