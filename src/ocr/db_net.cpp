/*
 * Finds text in a picture: the picture is stretched to a size worked out beforehand, the network
 * gives a probability per pixel, and the outlines in its binary map become scored, grown boxes.
 * The binary map supplies the shapes and the raw probabilities the scores. One ScaleParam has to
 * serve both the resize and the way back, because box corners are divided by its ratios to land on
 * the source picture.
 */
#include "ocr/db_net.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "ocr/text_box_geometry.h"

namespace vel::ocr {
namespace {

constexpr std::size_t kMaxContours = 1000;
// These limits are in pixels of the probability map, not of the source: at a ratio of 0.5, three
// map pixels are six source pixels.
constexpr float kMinCandidateSide = 3.0f;
constexpr float kMinGrownSize = 1.001f;
constexpr float kMinGrownSide = 5.0f;

int roundDownTo32(int side) {
    if (side % 32 == 0) return side;
    // Integer division drops the remainder, so 100 becomes 96; 20 would become 0 and is raised to
    // 32.
    return std::max(32, side / 32 * 32);
}

}  // namespace

ScaleParam computeScaleParam(int width, int height, int targetSize) {
    ScaleParam scale;
    scale.sourceWidth = width;
    scale.sourceHeight = height;
    const float ratio = static_cast<float>(targetSize) / static_cast<float>(std::max(width, height));
    scale.scaledWidth = roundDownTo32(static_cast<int>(static_cast<float>(width) * ratio));
    scale.scaledHeight = roundDownTo32(static_cast<int>(static_cast<float>(height) * ratio));
    // Taken from the rounded sides, since rounding stretches the two axes differently: 1920 x 1080
    // with target 960 gives 960 x 512, so the ratios are 0.5 and about 0.474.
    scale.widthRatio = static_cast<float>(scale.scaledWidth) / static_cast<float>(width);
    scale.heightRatio = static_cast<float>(scale.scaledHeight) / static_cast<float>(height);
    return scale;
}

cv::Mat binaryTextMap(const cv::Mat& probability, float mapThreshold) {
    cv::Mat bytes;
    // convertTo would round; the byte is the integer part of value * 255.
    bytes.create(probability.size(), CV_8UC1);
    for (int y = 0; y < probability.rows; ++y) {
        const float* in = probability.ptr<float>(y);
        std::uint8_t* out = bytes.ptr<std::uint8_t>(y);
        for (int x = 0; x < probability.cols; ++x) {
            // Written so that a NaN from the network becomes 0 instead of undefined behaviour.
            const float value = in[x] * 255.0f;
            out[x] = static_cast<std::uint8_t>(value > 0.0f ? (value < 255.0f ? value : 255.0f) : 0.0f);
        }
    }
    cv::Mat binary;
    // With a threshold of 0.3 the limit is about 76.5: a probability of 0.3 gives byte 76 and
    // stays 0, while 0.31 gives 79 and becomes 255.
    cv::threshold(bytes, binary, static_cast<double>(mapThreshold * 255.0f), 255, cv::THRESH_BINARY);
    cv::Mat widened;
    cv::dilate(binary, widened, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2)));
    return widened;
}

DbNet::DbNet()
    : network_("DbNet", {123.675f, 116.28f, 103.53f}, {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f}) {}

std::vector<TextBox> DbNet::getTextBoxes(const cv::Mat& picture, const ScaleParam& scale, float boxScoreMin,
                                         float mapThreshold, float growRatio) {
    cv::Mat scaled;
    cv::resize(picture, scaled, cv::Size(scale.scaledWidth, scale.scaledHeight), 0, 0, cv::INTER_LINEAR);
    NetworkOutput output = network_.run(scaled);
    if (output.shape.size() != 4) throw std::runtime_error("the detector's output is not {1, 1, H, W}");
    const auto rows = output.shape[2];
    const auto cols = output.shape[3];
    // The matrix below trusts these sizes, so a shape that claims more values than were delivered
    // must be refused first.
    if (rows < 1 || cols < 1 || static_cast<std::size_t>(rows * cols) > output.values.size())
        throw std::runtime_error("the detector's output does not fit its shape");
    // Wraps the output's values without copying them, so output has to outlive the matrix.
    const cv::Mat probability(static_cast<int>(rows), static_cast<int>(cols), CV_32FC1, output.values.data());
    return extractBoxes(probability, binaryTextMap(probability, mapThreshold), scale, boxScoreMin, growRatio);
}

std::vector<TextBox> DbNet::extractBoxes(const cv::Mat& probability, const cv::Mat& binary, const ScaleParam& scale,
                                         float boxScoreMin, float growRatio) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    std::vector<TextBox> boxes;
    const std::size_t count = std::min(contours.size(), kMaxContours);
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<cv::Point>& contour = contours[i];
        // A single pixel or a straight run is reduced to one or two points, which enclose no area.
        if (contour.size() < 3) continue;
        float maxSide = 0.0f;
        const BoxCorners candidate = orderedBoxPoints(cv::minAreaRect(contour), maxSide);
        if (maxSide < kMinCandidateSide) continue;
        // Scored before growing, as the added margin would bring in background and lower the mean.
        const float score = scoreBox(candidate, probability);
        if (score < boxScoreMin) continue;

        const cv::RotatedRect grown = unclipBox(candidate, growRatio);
        if (grown.size.height < kMinGrownSize && grown.size.width < kMinGrownSize) continue;
        const BoxCorners corners = orderedBoxPoints(grown, maxSide);
        if (maxSide < kMinGrownSide) continue;

        TextBox box;
        box.score = score;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            // Growing can push a corner past the edge: with a ratio of 0.5 and a source width of
            // 1920, x = 970 maps to 1940 and is held at 1919. Source sides must be at least 1, or
            // clamp's bounds would cross.
            box.corners[k].x = std::clamp(static_cast<int>(corners[k].x / scale.widthRatio), 0, scale.sourceWidth - 1);
            box.corners[k].y = std::clamp(static_cast<int>(corners[k].y / scale.heightRatio), 0, scale.sourceHeight - 1);
        }
        boxes.push_back(box);
    }
    std::reverse(boxes.begin(), boxes.end());
    return boxes;
}

}  // namespace vel::ocr
