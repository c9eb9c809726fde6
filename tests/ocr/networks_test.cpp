/*
 * Checks the steps around the networks: turning pixels into a tensor, running a model, choosing a
 * text direction and cutting text parts out of a picture. Small synthetic pictures and a tiny
 * in-memory model make the expected values exact or easy to work out by hand. The direction tests
 * follow the order of use, from scores to a class per part and then to one vote for all parts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ocr/angle_net.h"
#include "ocr/ocr_pipeline.h"
#include "ocr/onnx_network.h"
#include "ocr/tiny_onnx_models.h"

namespace vel::ocr {
namespace {

// The mean is subtracted and the scale multiplied, which maps bytes 0 to 255 onto -1 to 1. 127
// becomes -0.5 / 127.5 = -0.0039.
const std::array<float, 3> kClassifierMeans{127.5f, 127.5f, 127.5f};
const std::array<float, 3> kClassifierScales{1.0f / 127.5f, 1.0f / 127.5f, 1.0f / 127.5f};

TEST(ImageToTensor, IsPlanarAndNormalisedPerChannel) {
    // Two pixels of blue 0, green 127, red 255.
    const cv::Mat picture(1, 2, CV_8UC3, cv::Scalar(0, 127, 255));
    const std::vector<float> tensor = imageToTensor(picture, kClassifierMeans, kClassifierScales);
    // Both blue values come first, then both green, then both red. The channels keep OpenCV's
    // blue, green, red order; interleaved pixels would fail here.
    const std::vector<float> expected{-1.0f, -1.0f, -0.0039216f, -0.0039216f, 1.0f, 1.0f};
    ASSERT_EQ(tensor.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(tensor[i], expected[i], 1e-6) << i;

    // Each channel gets its own mean and scale: the detector's values on a grey pixel.
    const std::vector<float> detector = imageToTensor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(128, 128, 128)),
                                                      {123.675f, 116.28f, 103.53f},
                                                      {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f});
    EXPECT_NEAR(detector[0], (128 - 123.675f) / 58.395f, 1e-5);
    EXPECT_NEAR(detector[1], (128 - 116.28f) / 57.12f, 1e-5);
    EXPECT_NEAR(detector[2], (128 - 103.53f) / 57.375f, 1e-5);
}

TEST(DebugImagePath, JoinsFolderNameTagIndex) {
    // The index is passed before the tag but written after it. No separator is added, so the
    // folder has to bring its own trailing slash.
    EXPECT_EQ(debugImagePath("", "shot", 3, "-part-"), "shot-part-3.jpg");
    EXPECT_EQ(debugImagePath("/tmp/", "a", 12, "-angle-"), "/tmp/a-angle-12.jpg");
}

TEST(OnnxNetwork, RunsAModelFromMemoryAndCopiesItsFirstOutput) {
    const std::vector<std::uint8_t> model = test::identityModel();
    OnnxNetwork network("Test", kClassifierMeans, kClassifierScales);
    network.setThreadCount(64);  // a ceiling, not a demand
    network.loadModel(model.data(), model.size());
    const cv::Mat picture(2, 3, CV_8UC3, cv::Scalar(255, 0, 255));
    const NetworkOutput output = network.run(picture);
    // The shape is batch, channels, height, width. Height 2 and width 3 differ so that swapped
    // sides would show.
    EXPECT_EQ(output.shape, (std::vector<int64_t>{1, 3, 2, 3}));
    // The model hands its input back, so the output must equal the tensor bit for bit, with no
    // tolerance.
    EXPECT_EQ(output.values, imageToTensor(picture, kClassifierMeans, kClassifierScales));
}

TEST(OnnxNetwork, RejectsBytesThatAreNoModel) {
    OnnxNetwork network("Test", kClassifierMeans, kClassifierScales);
    const std::string garbage = "certainly not an ONNX model";
    EXPECT_THROW(network.loadModel(garbage.data(), garbage.size()), Ort::Exception);
    // A failed load leaves the network unloaded, and a later run must throw instead of returning
    // an empty output.
    EXPECT_FALSE(network.loaded());
    EXPECT_THROW(network.run(cv::Mat(1, 1, CV_8UC3)), std::exception);
}

TEST(Direction, BestClassIsTheFirstStrictMaximumAboveZero) {
    struct Case {
        std::vector<float> scores;
        int index;
        float score;
    };
    // The search starts at index 0 with score 0 and moves only to a strictly greater score. So
    // all-negative or empty scores give 0 and 0.0, and a tie goes to the first class.
    for (const Case& c : std::vector<Case>{{{-0.2f, -0.1f}, 0, 0.0f},
                                           {{0.4f, 0.6f}, 1, 0.6f},
                                           {{0.5f, 0.5f}, 0, 0.5f},
                                           {{}, 0, 0.0f}}) {
        const TextAngle best = bestDirection(c.scores);
        EXPECT_EQ(best.index, c.index) << testing::PrintToString(c.scores);
        EXPECT_FLOAT_EQ(best.score, c.score) << testing::PrintToString(c.scores);
    }
}

TEST(Direction, VoteTurnsEveryPartTheMajorityWayAndATieCountsAsUpsideDown) {
    struct Case {
        std::vector<int> indexes;
        int vote;
    };
    // Index 1 wins with at least half of the parts: 1 of 2 is enough, 1 of 3 is not.
    for (const Case& c : std::vector<Case>{{{1, 0}, 1}, {{0, 0, 1}, 0}, {{1, 1, 0}, 1}, {{0}, 0}, {{1}, 1}}) {
        std::vector<TextAngle> angles;
        for (int index : c.indexes) angles.push_back(TextAngle{index, 0.7f, 2.0});
        voteDirection(angles);
        EXPECT_EQ(directionIndexes(angles), std::vector<int>(c.indexes.size(), c.vote)) << testing::PrintToString(c.indexes);
        // The vote rewrites indexes only; each part keeps its own score.
        EXPECT_FLOAT_EQ(angles.front().score, 0.7f);
    }
}

TEST(Direction, StepOffGivesMinusOneForEveryPartWithoutAModel) {
    AngleNet net;
    const std::vector<cv::Mat> parts(3, cv::Mat(10, 40, CV_8UC3));
    const std::vector<TextAngle> angles = net.getAngles(parts, "", "", false, true);
    // One entry per part is needed even without a result. The index -1 keeps "not examined" apart
    // from the directions 0 and 1.
    ASSERT_EQ(angles.size(), 3u);
    for (const TextAngle& angle : angles) {
        EXPECT_EQ(angle.index, -1);
        EXPECT_EQ(angle.score, 0.0f);
        EXPECT_EQ(angle.time, 0.0);
    }
}

// A picture whose every pixel tells its own position: blue = x, green = y.
cv::Mat positionPicture(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), 0);
    return picture;
}

TEST(CropRotatedBox, CutsAnUprightBoxAsItIs) {
    const cv::Mat picture = positionPicture(100, 80);
    const cv::Mat part = cropRotatedBox(picture, {cv::Point(10, 20), cv::Point(50, 20), cv::Point(50, 35), cv::Point(10, 35)});
    // Right and bottom corners are exclusive: 50 - 10 = 40 columns, the last one at x = 49.
    ASSERT_EQ(part.cols, 40);
    ASSERT_EQ(part.rows, 15);
    EXPECT_EQ(part.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 0));
    EXPECT_EQ(part.at<cv::Vec3b>(14, 39), cv::Vec3b(49, 34, 0));
}

TEST(CropRotatedBox, TurnsATallPartAQuarterCounterClockwise) {
    const cv::Mat picture = positionPicture(100, 80);
    // 10 wide, 30 tall: at least 1.5 times as tall as wide.
    const cv::Mat part = cropRotatedBox(picture, {cv::Point(10, 20), cv::Point(20, 20), cv::Point(20, 50), cv::Point(10, 50)});
    ASSERT_EQ(part.cols, 30);
    ASSERT_EQ(part.rows, 10);
    // The top-right corner of the cut comes to the top-left, its top-left to the bottom-left.
    EXPECT_EQ(part.at<cv::Vec3b>(0, 0), cv::Vec3b(19, 20, 0));
    // Each row of the turned part is a column of the cut, from the right: row 0 is x = 19, row 9
    // is x = 10.
    EXPECT_EQ(part.at<cv::Vec3b>(9, 0), cv::Vec3b(10, 20, 0));
    // 10 x 14 stays as it is.
    EXPECT_EQ(cropRotatedBox(picture, {cv::Point(0, 0), cv::Point(10, 0), cv::Point(10, 14), cv::Point(0, 14)}).size(),
              cv::Size(10, 14));
}

TEST(CropRotatedBox, GivesNothingForABoxWithoutArea) {
    const cv::Mat picture = positionPicture(20, 20);
    // An empty picture, not an exception, is the answer a caller has to check for.
    EXPECT_TRUE(cropRotatedBox(picture, {cv::Point(5, 5), cv::Point(5, 5), cv::Point(5, 5), cv::Point(5, 5)}).empty());
}

TEST(Rotate180, TurnsThePictureUpsideDown) {
    const cv::Mat turned = rotate180(positionPicture(4, 3));
    // Pixel (x, y) comes from (width - 1 - x, height - 1 - y), here (3, 2).
    EXPECT_EQ(turned.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 0));
    EXPECT_EQ(turned.at<cv::Vec3b>(2, 3), cv::Vec3b(0, 0, 0));
}

}  // namespace
}  // namespace vel::ocr
