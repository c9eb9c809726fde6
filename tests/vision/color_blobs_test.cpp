#include "vision/color_blobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include <opencv2/imgproc.hpp>

#include "vision/opencv_searches.h"
#include "vision_fixtures.h"

namespace vel::vision {
namespace {

using test::filled;
using test::rgb;

TEST(ColorBlobs, PixelToHsvTable) {
    struct Case {
        const char* name;
        uint32_t pixel;
        Hsv hsv;
    };
    const Case cases[] = {
        {"red", rgb(255, 0, 0), {0, 255, 255}},
        {"green", rgb(0, 255, 0), {60, 255, 255}},
        {"blue", rgb(0, 0, 255), {120, 255, 255}},
        {"yellow (red wins the tie)", rgb(255, 255, 0), {30, 255, 255}},
        {"cyan (green wins the tie)", rgb(0, 255, 255), {90, 255, 255}},
        {"magenta", rgb(255, 0, 255), {150, 255, 255}},
        {"grey", rgb(128, 128, 128), {0, 0, 128}},
        {"white", rgb(255, 255, 255), {0, 0, 255}},
        {"black", rgb(0, 0, 0), {0, 0, 0}},
        {"359.5 degrees wraps to 0", rgb(240, 120, 121), {0, 128, 240}},
        {"saturation 127.5 rounds up", rgb(2, 1, 1), {0, 128, 2}},
        {"alpha is ignored", 0x00FF0000u, {0, 255, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixelToHsv(c.pixel), c.hsv) << c.name;
    }
}

// The conversion written out in double arithmetic, step by step, as the colour steps define it.
Hsv referenceHsv(uint32_t pixel) {
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    const int v = std::max({r, g, b});
    const int delta = v - std::min({r, g, b});
    const auto s = static_cast<int32_t>(v == 0 ? 0 : std::lround(delta * 255.0 / v));
    double hue = 0.0;
    if (delta != 0) {
        if (v == r) {
            hue = (g - b) * 60.0 / delta;
        } else if (v == g) {
            hue = (b - r) * 60.0 / delta + 120;
        } else {
            hue = (r - g) * 60.0 / delta + 240;
        }
        if (hue < 0) {
            hue += 360;
        }
    }
    auto h = static_cast<int32_t>(std::lround(hue * 0.5));
    return {h == 180 ? 0 : h, s, v};
}

TEST(ColorBlobs, PixelToHsvAgreesWithTheDoubleFormulaEverywhere) {
    // Every colour with channels in steps of 3 (ends included) plus every colour around the rounding
    // edges of small deltas.
    size_t checked = 0;
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 3) {
                const uint32_t pixel = rgb(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
                ASSERT_EQ(pixelToHsv(pixel), referenceHsv(pixel)) << r << "," << g << "," << b;
                ++checked;
            }
        }
    }
    for (int v = 0; v < 256; ++v) {
        for (int d = 0; d <= v && d < 8; ++d) {
            for (int mid = v - d; mid <= v; ++mid) {
                for (const uint32_t pixel : {rgb(v, mid, v - d), rgb(v - d, v, mid), rgb(mid, v - d, v),
                                             rgb(v, v - d, mid), rgb(mid, v, v - d), rgb(v - d, mid, v)}) {
                    ASSERT_EQ(pixelToHsv(pixel), referenceHsv(pixel)) << std::hex << pixel;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 600000u);
}

TEST(ColorBlobs, HueBandWrappingThroughRed) {
    // One fully saturated pixel for every hue value.
    std::map<int32_t, uint32_t> pixelOfHue;
    for (int step = 0; step < 256; ++step) {
        const auto s = static_cast<uint8_t>(step);
        const auto d = static_cast<uint8_t>(255 - step);
        for (uint32_t pixel :
             {rgb(255, s, 0), rgb(d, 255, 0), rgb(0, 255, s), rgb(0, d, 255), rgb(s, 0, 255), rgb(255, 0, d)}) {
            pixelOfHue.emplace(pixelToHsv(pixel).h, pixel);
        }
    }
    ASSERT_EQ(pixelOfHue.size(), 180u);
    const HsvBand wrapping{true, 170, 0, 0, 10, 255, 255};
    const HsvBand plain{true, 40, 0, 0, 80, 255, 255};
    const HsvBand off{false, 40, 0, 0, 80, 0, 0};
    for (const auto& [hue, pixel] : pixelOfHue) {
        EXPECT_EQ(pixelInBand(pixel, wrapping), hue >= 170 || hue <= 10) << "hue " << hue;
        EXPECT_EQ(pixelInBand(pixel, plain), hue >= 40 && hue <= 80) << "hue " << hue;
        EXPECT_TRUE(pixelInBand(pixel, off)) << "hue " << hue;
    }
}

TEST(ColorBlobs, SaturationAndValueBoundsAreInclusive) {
    const HsvBand band{true, 0, 100, 50, 179, 200, 150};
    struct Case {
        uint32_t pixel;
        bool inBand;
    };
    // rgb(v, v - d, v - d) has V = v and S = lround(d * 255 / v).
    const Case cases[] = {
        {rgb(150, 91, 91), true},   // S 100, V 150: both at an edge
        {rgb(150, 92, 92), false},  // S 99
        {rgb(151, 92, 92), false},  // V 151
        {rgb(50, 11, 11), true},    // S 199, V 50
        {rgb(49, 10, 10), false},   // V 49
        {rgb(100, 21, 21), false},  // S 201
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixelInBand(c.pixel, band), c.inBand) << std::hex << c.pixel;
    }
    EXPECT_EQ(pixelToHsv(rgb(150, 91, 91)), (Hsv{0, 100, 150}));
    EXPECT_EQ(pixelToHsv(rgb(150, 92, 92)), (Hsv{0, 99, 150}));
}

TEST(ColorBlobs, DescribeBand) {
    EXPECT_EQ(describeHsvBand(HsvBand{true, 170, 50, 0, 10, 255, 255}), "H 170-10 S 50-255 V 0-255");
    EXPECT_EQ(describeHsvBand(HsvBand{false, 170, 50, 0, 10, 255, 255}), "");
}

// A 12 x 8 fixture on a white background (not in the red band):
//   A: 3 x 2 block at (1, 1)              area 6
//   B: diagonal of 4 pixels from (6, 1)  area 4, joined only through corners
//   C: 2 x 2 block at (1, 5)              area 4
//   D: single pixel at (10, 6)            area 1
//   E: 2 x 1 bar at (6, 6)                area 2, centroid x 6.5
Image blobFixture() {
    const uint32_t red = rgb(230, 10, 10);
    Image image = filled(12, 8, rgb(255, 255, 255));
    auto set = [&](int32_t x, int32_t y) { image.pixels[static_cast<size_t>(y * 12 + x)] = red; };
    for (int32_t y = 1; y <= 2; ++y) {
        for (int32_t x = 1; x <= 3; ++x) {
            set(x, y);
        }
    }
    for (int32_t i = 0; i < 4; ++i) {
        set(6 + i, 1 + i);
    }
    set(1, 5);
    set(2, 5);
    set(1, 6);
    set(2, 6);
    set(10, 6);
    set(6, 6);
    set(7, 6);
    return image;
}

const HsvBand kRed{true, 170, 100, 100, 10, 255, 255};

TEST(ColorBlobs, BlobsAreEightConnectedAndOrderedByArea) {
    const std::vector<ColorBlob> blobs = findColorBlobs(blobFixture(), kRed, 0, 10);
    const std::vector<ColorBlob> expected = {
        {1, 1, 3, 2, 2, 2, 6},    // A: centroid (2, 1.5) rounds to (2, 2)
        {6, 1, 4, 4, 8, 3, 4},    // B before C: equal areas keep the labelling (raster) order
        {1, 5, 2, 2, 2, 6, 4},    // C: centroid (1.5, 5.5) rounds away from zero
        {6, 6, 2, 1, 7, 6, 2},    // E: centroid x 6.5 -> 7
        {10, 6, 1, 1, 10, 6, 1},  // D
    };
    EXPECT_EQ(blobs, expected);

    EXPECT_EQ(findColorBlobs(blobFixture(), kRed, -3, 10), expected);
    EXPECT_EQ(findColorBlobs(blobFixture(), kRed, 2, 10).size(), 4u);
    EXPECT_EQ(findColorBlobs(blobFixture(), kRed, 5, 10).size(), 1u);
    const std::vector<ColorBlob> largest = findColorBlobs(blobFixture(), kRed, 0, 1);
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0], expected[0]);
    EXPECT_TRUE(findColorBlobs(blobFixture(), kRed, 0, 0).empty());
    EXPECT_TRUE(findColorBlobs(Image{}, kRed, 0, 10).empty());
}

TEST(ColorBlobs, DisabledBandMakesOneBlobOfEverything) {
    const std::vector<ColorBlob> blobs = findColorBlobs(blobFixture(), HsvBand{}, 0, 10);
    EXPECT_EQ(blobs, (std::vector<ColorBlob>{{0, 0, 12, 8, 6, 4, 96}}));
    // 11 / 2 = 5.5 and 7 / 2 = 3.5 are the exact centroid; both round away from zero.
}

TEST(ColorBlobs, MaskMarksBandPixels) {
    const BandMask mask = hsvMask(blobFixture(), kRed);
    ASSERT_EQ(mask.width, 12);
    ASSERT_EQ(mask.height, 8);
    ASSERT_EQ(mask.bytes.size(), 96u);
    EXPECT_EQ(mask.bytes[1 * 12 + 1], 255);
    EXPECT_EQ(mask.bytes[0], 0);
    EXPECT_EQ(std::count(mask.bytes.begin(), mask.bytes.end(), 255), 17);
    EXPECT_TRUE(hsvMask(Image{}, kRed).bytes.empty());
}

// A full screen is marked in bands on several threads; every pixel, the band edges included, must get the
// answer it gets alone, runs of equal pixels across an edge too.
TEST(ColorBlobs, LargeMasksAgreeWithThePixelTestEverywhere) {
    Image frame = filled(1100, 800, rgb(230, 10, 10));
    std::mt19937 random(7);
    for (size_t i = 0; i < frame.pixels.size(); i += 1 + random() % 3) {
        frame.pixels[i] = 0xFF000000u | (static_cast<uint32_t>(random()) & 0x00FFFFFFu);
    }
    const BandMask mask = hsvMask(frame, kRed);
    ASSERT_EQ(mask.bytes.size(), frame.pixels.size());
    size_t wrong = 0;
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        wrong += mask.bytes[i] != (pixelInBand(frame.pixels[i], kRed) ? 255 : 0);
    }
    EXPECT_EQ(wrong, 0u);
}

// The mask tests many pixels at once without dividing; for bands of every shape, bounds outside the
// scales included, it must mark exactly the pixels the one-pixel test accepts: every colour with channels
// in steps of 5, and colours near the rounding edges of small deltas.
TEST(ColorBlobs, MaskAgreesWithThePixelTestForEveryKindOfBand) {
    Image colours;
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) {
                colours.pixels.push_back(rgb(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)));
            }
        }
    }
    for (int v = 1; v < 256; v += 2) {
        for (int d = 1; d <= v && d < 6; ++d) {
            for (int mid = v - d; mid <= v; ++mid) {
                for (const uint32_t pixel : {rgb(v, mid, v - d), rgb(v - d, v, mid), rgb(mid, v - d, v),
                                             rgb(v, v - d, mid), rgb(mid, v, v - d), rgb(v - d, mid, v)}) {
                    colours.pixels.push_back(pixel);
                }
            }
        }
    }
    // Hues of 359 degrees and a bit above, which round to H 180 and fold to 0.
    for (int k = 1; k <= 4; ++k) {
        for (int low : {0, 7, 15}) {
            colours.pixels.push_back(rgb(static_cast<uint8_t>(low + 60 * k), static_cast<uint8_t>(low),
                                         static_cast<uint8_t>(low + k)));
            colours.pixels.push_back(rgb(static_cast<uint8_t>(low + 120 * k), static_cast<uint8_t>(low),
                                         static_cast<uint8_t>(low + k)));
        }
    }
    // An odd pixel count: the last few go through the one-pixel path of the mask.
    std::rotate(colours.pixels.begin(), colours.pixels.end() - 24, colours.pixels.end());  // kept when cut
    colours.width = 13;
    colours.height = static_cast<int32_t>(colours.pixels.size() / 13);
    colours.height -= colours.height % 2 == 0 ? 1 : 0;
    colours.pixels.resize(static_cast<size_t>(colours.width) * colours.height);
    const HsvBand bands[] = {
        {true, 170, 100, 100, 10, 255, 255},    // wraps through red
        {true, 0, 0, 0, 0, 255, 255},           // H 0 only: greys, reds and folded 180s
        {true, 179, 0, 0, 179, 255, 255},       // the last hue only
        {true, 30, 43, 46, 89, 200, 254},       // inner bounds everywhere
        {true, 1, 1, 1, 178, 254, 254},         // everything but the scale ends
        {true, 90, 0, 0, 90, 0, 255},           // no saturation at all
        {true, -20, -5, -9, 400, 999, 300},     // bounds beyond the scales
        {true, 200, 0, 0, 190, 255, 255},       // a wrap whose ends lie beyond the scale: all hues
        {true, 100, 300, 0, 120, 400, 255},     // saturation range above the scale: nothing
        {true, 120, 0, 0, 60, 255, 0},          // black only, wrapped hues
        {false, 50, 50, 50, 10, 10, 10},        // not enabled: everything
    };
    for (const HsvBand& band : bands) {
        SCOPED_TRACE(describeHsvBand(band));
        const BandMask mask = hsvMask(colours, band);
        ASSERT_EQ(mask.bytes.size(), colours.pixels.size());
        for (size_t i = 0; i < colours.pixels.size(); ++i) {
            ASSERT_EQ(mask.bytes[i], pixelInBand(colours.pixels[i], band) ? 255 : 0) << std::hex << colours.pixels[i];
        }
    }
}

TEST(ColorBlobs, RegionResultsAreInFrameCoordinates) {
    Image frame = filled(200, 100, rgb(255, 255, 255));
    const Image piece = blobFixture();
    for (int32_t y = 0; y < piece.height; ++y) {
        for (int32_t x = 0; x < piece.width; ++x) {
            frame.pixels[static_cast<size_t>((40 + y) * 200 + 100 + x)] = piece.pixels[static_cast<size_t>(y * 12 + x)];
        }
    }
    frame.pixels[5 * 200 + 5] = rgb(230, 10, 10);  // outside the region
    const Point origin{-300, 20};
    const std::vector<ColorBlob> blobs = findColorBlobsInRegion(frame, origin, kRed, Rect{-200, 60, 12, 8}, 0, 10);
    ASSERT_EQ(blobs.size(), 5u);
    EXPECT_EQ(blobs[0], (ColorBlob{101, 41, 3, 2, 102, 42, 6}));
    EXPECT_EQ(blobs[4], (ColorBlob{110, 46, 1, 1, 110, 46, 1}));
    EXPECT_EQ(findColorBlobsInRegion(frame, origin, kRed, Rect{-200, 60, 0, 8}, 0, 10).size(), 6u);
}

}  // namespace
}  // namespace vel::vision

namespace vel::vision {
namespace {

// The labelling gives what OpenCV's connectedComponentsWithStats (8-connected, one thread, as the searches
// set it) gives, blob for blob in label order: on random masks of several densities and shapes (a single
// column and row included), on masks large enough to be cut into row bands with blobs across the band
// edges, and with a minimum area dropping some.
TEST(ColorBlobs, LabellingAgreesWithOpenCvInLabelOrder) {
    keepOpenCvSingleThreaded();
    struct Case {
        int width;
        int height;
        int percentSet;
        int minArea;
    };
    const Case cases[] = {{1, 1, 100, 0},  {1, 40, 50, 0},   {40, 1, 50, 0},     {13, 9, 30, 0},
                          {64, 48, 10, 0}, {64, 48, 45, 0},  {64, 48, 60, 3},    {640, 480, 5, 0},
                          {1920, 1080, 40, 2}, {1920, 1080, 55, 0}, {700, 1500, 20, 1}};
    std::mt19937 random(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.percentSet << "% set");
        BandMask mask{c.width, c.height, std::vector<uint8_t>(static_cast<size_t>(c.width) * c.height)};
        for (uint8_t& byte : mask.bytes) {
            byte = static_cast<int>(random() % 100) < c.percentSet ? 255 : 0;
        }
        const cv::Mat maskMat(c.height, c.width, CV_8UC1, mask.bytes.data());
        cv::Mat labels;
        cv::Mat stats;
        cv::Mat centroids;
        const int count = cv::connectedComponentsWithStats(maskMat, labels, stats, centroids, 8, CV_32S);
        std::vector<ColorBlob> expected;
        for (int label = 1; label < count; ++label) {
            const int area = stats.at<int>(label, cv::CC_STAT_AREA);
            if (area < std::max(c.minArea, 1)) {
                continue;
            }
            expected.push_back({stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                                stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT),
                                static_cast<int32_t>(std::lround(centroids.at<double>(label, 0))),
                                static_cast<int32_t>(std::lround(centroids.at<double>(label, 1))), area});
        }
        const std::vector<ColorBlob> blobs = labelMaskBlobs(mask, c.minArea);
        ASSERT_EQ(blobs.size(), expected.size());
        for (size_t i = 0; i < blobs.size(); ++i) {
            ASSERT_EQ(blobs[i], expected[i]) << "blob " << i;
        }
    }
}

}  // namespace
}  // namespace vel::vision
