/*
 * Checks how a text detector's probability map becomes boxes in the picture's coordinates, with
 * hand-made maps in place of a network's output. computeScaleParam relates the picture's size to
 * the map's, binaryTextMap marks the text pixels, and DbNet::extractBoxes turns that mask into
 * boxes that are scored on the raw map, grown and scaled back. The BoxGeometry tests take the
 * ordering, scoring and growing steps alone. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ocr/db_net.h"
#include "ocr/text_box_geometry.h"

namespace vel::ocr {
namespace {

// The longer side is first scaled to the target, then both sides are rounded down to multiples of
// 32. For 3100 x 1180 and target 1124 the height becomes 1180 x 1124 / 3100 = 427.8, and then 13 x
// 32 = 416.
TEST(ScaleParam, LongerSideGoesToTheTargetAndBothSidesDownToMultiplesOf32) {
    struct Case {
        int width, height, target;
        int scaledWidth, scaledHeight;
    };
    for (const Case& c : std::vector<Case>{
             {1124, 300, 1124, 1120, 288},  // 300 -> 288
             {20, 10, 20, 32, 32},          // raised to the minimum of 32
             {900, 600, 900, 896, 576},     // an 800-pixel picture with its border: not scaled down
             {3100, 1180, 1124, 1120, 416}, // a 3000-pixel picture with its border: scaled to 1124
             {64, 64, 64, 64, 64},          // multiples of 32 stay
             {150, 1124, 1124, 128, 1120},  // the height may be the longer side
         }) {
        const ScaleParam scale = computeScaleParam(c.width, c.height, c.target);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " to " << c.target);
        EXPECT_EQ(scale.sourceWidth, c.width);
        EXPECT_EQ(scale.sourceHeight, c.height);
        EXPECT_EQ(scale.scaledWidth, c.scaledWidth);
        EXPECT_EQ(scale.scaledHeight, c.scaledHeight);
        // The ratios come from the rounded sizes, so the two axes can differ: 1124 x 300 gives
        // 1120 / 1124 = 0.996 across but 288 / 300 = 0.96 down. Boxes would drift if one ratio
        // served both axes.
        EXPECT_FLOAT_EQ(scale.widthRatio, static_cast<float>(c.scaledWidth) / static_cast<float>(c.width));
        EXPECT_FLOAT_EQ(scale.heightRatio, static_cast<float>(c.scaledHeight) / static_cast<float>(c.height));
    }
}

TEST(BinaryTextMap, TextIsAByteAboveThresholdTimes255WidenedByTwoByTwo) {
    struct Case {
        float probability;
        int litPixels;  // one text pixel lights a 2 x 2 block
    };
    // The threshold is 0.3 x 255 = 76.5, and the probability is cut to a whole byte before the
    // comparison. 0.301 gives 76.76, cut to 76, which is not text; 0.302 gives 77.01, cut to 77,
    // which is. Rounding instead of cutting would light 0.301 too. NAN must count as no text.
    for (const Case& c : std::vector<Case>{{0.0f, 0}, {0.3f, 0}, {0.301f, 0}, {0.302f, 4}, {1.0f, 4}, {NAN, 0}}) {
        cv::Mat probability = cv::Mat::zeros(6, 6, CV_32FC1);
        probability.at<float>(2, 2) = c.probability;
        const cv::Mat binary = binaryTextMap(probability, 0.3f);
        EXPECT_EQ(cv::countNonZero(binary), c.litPixels) << c.probability;
        if (c.litPixels > 0) {
            // Together with the count of 4 this fixes the direction of the widening: the pixel at
            // (2, 2) spreads right and down, to columns and rows 2 and 3.
            EXPECT_EQ(binary.at<uchar>(3, 3), 255);
        }
    }
}

// A probability map of size w x h with the value inside the rectangle and 0 elsewhere.
cv::Mat patchMap(int width, int height, cv::Rect patch, float value) {
    cv::Mat map = cv::Mat::zeros(height, width, CV_32FC1);
    // The sub-matrix shares its pixels with the map, so this writes into the map itself. The patch
    // must lie inside the map, or OpenCV throws.
    map(patch).setTo(value);
    return map;
}

// Mask and score come from the same map: 0.3 decides which pixels are text, boxScoreMin is held
// against the mean of the raw probabilities, and 1.6 is the ratio by which boxes grow.
std::vector<TextBox> boxesOf(const cv::Mat& map, const ScaleParam& scale, float boxScoreMin = 0.5f) {
    return DbNet::extractBoxes(map, binaryTextMap(map, 0.3f), scale, boxScoreMin, 1.6f);
}

// Gives ratios of exactly 0.5 as long as both map sides are multiples of 32: a 128 x 96 map stands
// for a 256 x 192 picture. Other sizes would be rounded down and no longer match the map.
ScaleParam halfScale(int mapWidth, int mapHeight) {
    return computeScaleParam(mapWidth * 2, mapHeight * 2, std::max(mapWidth, mapHeight));
}

TEST(ExtractBoxes, APatchBecomesAGrownBoxInThePicturesCoordinates) {
    // 40 x 10 map pixels of text at (20, 30); the picture is twice the map's size.
    const cv::Mat map = patchMap(128, 96, cv::Rect(20, 30, 40, 10), 0.9f);
    const std::vector<TextBox> boxes = boxesOf(map, halfScale(128, 96));
    ASSERT_EQ(boxes.size(), 1u);
    const TextBox& box = boxes[0];
    // Widened to 41 x 11, of which 40 x 10 are text.
    EXPECT_NEAR(box.score, 0.9f * 400.0f / 451.0f, 0.01f);
    // Grown by 40 x 10 x 1.6 / 100 = 6.4 map pixels on every side, then doubled.
    const auto near = [](cv::Point actual, cv::Point expected) {
        return std::abs(actual.x - expected.x) <= 3 && std::abs(actual.y - expected.y) <= 3;
    };
    // Pixel centres of the widened patch run from x = 20 to 60 and y = 30 to 40. The left edge is
    // (20 - 6.4) x 2 = 27.2 and the bottom edge (40 + 6.4) x 2 = 92.8; the tolerance of 3 leaves
    // room for rounding.
    EXPECT_TRUE(near(box.corners[0], {27, 47})) << box.corners[0];
    EXPECT_TRUE(near(box.corners[1], {133, 47})) << box.corners[1];
    EXPECT_TRUE(near(box.corners[2], {133, 93})) << box.corners[2];
    EXPECT_TRUE(near(box.corners[3], {27, 93})) << box.corners[3];
}

TEST(ExtractBoxes, AScoreEqualToTheMinimumIsKept) {
    const cv::Mat map = patchMap(64, 64, cv::Rect(10, 10, 30, 8), 0.7f);
    const ScaleParam scale = computeScaleParam(64, 64, 64);
    const std::vector<TextBox> boxes = boxesOf(map, scale);
    ASSERT_EQ(boxes.size(), 1u);
    // The measured score serves as the minimum, since a written constant might miss it by a
    // rounding error. nextafter then gives the very next float above it, which must already drop
    // the box.
    EXPECT_EQ(boxesOf(map, scale, boxes[0].score).size(), 1u);
    EXPECT_EQ(boxesOf(map, scale, std::nextafter(boxes[0].score, 1.0f)).size(), 0u);
}

TEST(ExtractBoxes, DropsPatchesTooSmallOrTooFaint) {
    const ScaleParam scale = computeScaleParam(64, 64, 64);
    EXPECT_TRUE(boxesOf(patchMap(64, 64, cv::Rect(10, 10, 1, 1), 1.0f), scale).empty());  // side below 3
    // 0.35 passes the text threshold of 0.3, so a contour exists, but the widened border lowers
    // the mean further: 0.35 x 240 / 279 = 0.30.
    EXPECT_TRUE(boxesOf(patchMap(64, 64, cv::Rect(10, 10, 30, 8), 0.35f), scale).empty());  // text, score below 0.5
    EXPECT_TRUE(boxesOf(patchMap(64, 64, cv::Rect(10, 10, 30, 8), 0.2f), scale).empty());   // no text at all
}

TEST(ExtractBoxes, ClampsBoxesThatGrowBeyondThePicture) {
    // The patch touches the left, right and bottom edges of the map, so growing pushes three sides
    // outside. The picture is 128 x 128, hence 127 as the last valid coordinate.
    const cv::Mat map = patchMap(64, 64, cv::Rect(0, 50, 64, 14), 1.0f);
    const std::vector<TextBox> boxes = boxesOf(map, halfScale(64, 64));
    ASSERT_EQ(boxes.size(), 1u);
    for (const cv::Point& p : boxes[0].corners) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 127);
        EXPECT_LE(p.y, 127);
    }
    EXPECT_EQ(boxes[0].corners[0].x, 0);
    EXPECT_EQ(boxes[0].corners[1].x, 127);
    EXPECT_EQ(boxes[0].corners[2].y, 127);
}

TEST(ExtractBoxes, ExaminesOnlyTheFirstThousandContours) {
    // 50 x 30 separate 4 x 4 patches: 1500 contours, each worth a box.
    cv::Mat map = cv::Mat::zeros(240, 400, CV_32FC1);
    // Patches repeat every 8 pixels and are 5 wide after widening, which leaves a gap of 3.
    // Without a gap neighbours would merge into one contour and the count would be wrong.
    for (int row = 0; row < 30; ++row)
        for (int col = 0; col < 50; ++col) map(cv::Rect(col * 8 + 2, row * 8 + 2, 4, 4)).setTo(1.0f);
    EXPECT_EQ(boxesOf(map, computeScaleParam(400, 240, 400)).size(), 1000u);
    // The top 16 map rows hold 2 x 50 patches. Below the limit none may be lost.
    EXPECT_EQ(boxesOf(map(cv::Rect(0, 0, 400, 16)).clone(), computeScaleParam(400, 16, 400)).size(), 100u);
}

TEST(BoxGeometry, OrdersCornersClockwiseFromTopLeft) {
    float maxSide = 0.0f;
    // Centre (10, 5) and size 8 x 4 span x from 6 to 14 and y from 3 to 7. The longer side comes
    // back through maxSide.
    const BoxCorners upright = orderedBoxPoints(cv::RotatedRect({10.0f, 5.0f}, {8.0f, 4.0f}, 0.0f), maxSide);
    EXPECT_EQ(maxSide, 8.0f);
    EXPECT_EQ(upright[0], cv::Point2f(6.0f, 3.0f));
    EXPECT_EQ(upright[1], cv::Point2f(14.0f, 3.0f));
    EXPECT_EQ(upright[2], cv::Point2f(14.0f, 7.0f));
    EXPECT_EQ(upright[3], cv::Point2f(6.0f, 7.0f));

    // Tilted: the left pair and the right pair are each split by y.
    const BoxCorners tilted = orderedBoxPoints(cv::RotatedRect({50.0f, 50.0f}, {40.0f, 10.0f}, 10.0f), maxSide);
    EXPECT_FLOAT_EQ(maxSide, 40.0f);
    // At 10 degrees the top-left corner is near (31.2, 41.6) and the bottom-left near (29.4,
    // 51.4), so the leftmost corner is not the first one. Sorting by x alone would get this wrong.
    EXPECT_LT(tilted[0].x, tilted[1].x);
    EXPECT_LT(tilted[0].y, tilted[3].y);
    EXPECT_LT(tilted[1].y, tilted[2].y);
    EXPECT_LT(tilted[3].x, tilted[2].x);
}

TEST(BoxGeometry, ScoreIsTheMeanInsideThePolygonClampedToTheMap) {
    cv::Mat map = cv::Mat::zeros(20, 20, CV_32FC1);
    map(cv::Rect(0, 0, 10, 20)).setTo(1.0f);
    const BoxCorners whole{cv::Point2f(0, 0), cv::Point2f(19, 0), cv::Point2f(19, 19), cv::Point2f(0, 19)};
    // The polygon's edge counts as inside: corners at 0 and 19 cover all 20 columns, 10 of them
    // set, which gives 0.5.
    EXPECT_NEAR(scoreBox(whole, map), 0.5f, 1e-6);
    // Clamping leaves columns 0 to 9, all set. Pixels outside the map must not count as zeros, or
    // the mean would fall below 1.
    const BoxCorners beyond{cv::Point2f(-5, -5), cv::Point2f(9, -5), cv::Point2f(9, 40), cv::Point2f(-5, 40)};
    EXPECT_NEAR(scoreBox(beyond, map), 1.0f, 1e-6);
}

TEST(BoxGeometry, UnclipGrowsByAreaTimesRatioOverPerimeter) {
    const BoxCorners square{cv::Point2f(10, 10), cv::Point2f(20, 10), cv::Point2f(20, 20), cv::Point2f(10, 20)};
    // Area 100 x 1.6 / perimeter 40 = 4. Each side moves out by that much, so the width below is
    // 10 + 2 x 4 = 18.
    EXPECT_FLOAT_EQ(unclipDistance(square, 1.6f), 4.0f);
    const cv::RotatedRect grown = unclipBox(square, 1.6f);
    EXPECT_NEAR(grown.center.x, 15.0f, 0.5f);
    EXPECT_NEAR(grown.center.y, 15.0f, 0.5f);
    EXPECT_NEAR(std::max(grown.size.width, grown.size.height), 18.0f, 0.5f);
    EXPECT_NEAR(std::min(grown.size.width, grown.size.height), 18.0f, 0.5f);

    const BoxCorners line{cv::Point2f(0, 0), cv::Point2f(40, 0), cv::Point2f(40, 10), cv::Point2f(0, 10)};
    EXPECT_FLOAT_EQ(unclipDistance(line, 1.6f), 6.4f);
}

TEST(BoxGeometry, ABoxWithoutAreaDoesNotGrow) {
    const BoxCorners point{cv::Point2f(5, 5), cv::Point2f(5, 5), cv::Point2f(5, 5), cv::Point2f(5, 5)};
    // Area and perimeter are both 0 here, and the plain quotient 0 / 0 would be NaN. The distance
    // has to be 0 instead.
    EXPECT_EQ(unclipDistance(point, 1.6f), 0.0f);
    const cv::RotatedRect grown = unclipBox(point, 1.6f);
    EXPECT_LT(std::max(grown.size.width, grown.size.height), 1.001f);
}

}  // namespace
}  // namespace vel::ocr
