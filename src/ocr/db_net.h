#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/onnx_network.h"

namespace vel::ocr {

// How a picture is scaled for the detector: both scaled sides are multiples of 32, at least 32.
struct ScaleParam {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int scaledWidth = 0;
    int scaledHeight = 0;
    float widthRatio = 0.0f;
    float heightRatio = 0.0f;
};

// One detected box, corners top-left, top-right, bottom-right, bottom-left in the coordinates of the picture
// given to the detector; score is the mean text probability inside the box before it was grown.
struct TextBox {
    std::array<cv::Point, 4> corners;
    float score = 0.0f;
};

// The longer side scaled to targetSize, each side then rounded down to a multiple of 32 (but at least 32).
ScaleParam computeScaleParam(int width, int height, int targetSize);
inline ScaleParam computeScaleParam(const cv::Mat& picture, int targetSize) {
    return computeScaleParam(picture.cols, picture.rows, targetSize);
}

// The probability map binarised (byte value above mapThreshold * 255) and widened by a 2 x 2 dilation.
cv::Mat binaryTextMap(const cv::Mat& probability, float mapThreshold);

// The text detector: a differentiable-binarisation network giving, per pixel, the probability of text.
class DbNet {
public:
    DbNet();

    void setThreadCount(int n) { network_.setThreadCount(n); }
    void loadModel(const void* model, std::size_t size) { network_.loadModel(model, size); }
    // The smallest picture the detector takes: one cell of its coarsest feature map.
    void releaseFreeBuffers() { network_.releaseFreeBuffers(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(255))); }

    // The boxes of the picture (8-bit BGR), in the reverse of the contour finder's order.
    std::vector<TextBox> getTextBoxes(const cv::Mat& picture, const ScaleParam& scale, float boxScoreMin,
                                      float mapThreshold, float growRatio);

    // The boxes of a probability map and its widened binary map, mapped back to the unscaled picture.
    static std::vector<TextBox> extractBoxes(const cv::Mat& probability, const cv::Mat& binary, const ScaleParam& scale,
                                             float boxScoreMin, float growRatio);

private:
    OnnxNetwork network_;
};

}  // namespace vel::ocr
