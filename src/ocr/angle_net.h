#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/onnx_network.h"

namespace vel::ocr {

// The direction of one part: index 0 upright, 1 upside down, -1 when the step was off.
struct TextAngle {
    int index = -1;
    float score = 0.0f;
    double time = 0.0;
};

// The indexes of the answers, in order.
std::vector<int> directionIndexes(const std::vector<TextAngle>& angles);

// With directionVote: every index becomes 0 when their sum is below half the number of parts, else 1.
void voteDirection(std::vector<TextAngle>& angles);

// The best class of a classifier output: the first strict maximum above 0, or {0, 0} when none is above 0.
TextAngle bestDirection(const std::vector<float>& scores);

// The direction classifier: tells upright text lines from upside-down ones.
class AngleNet {
public:
    AngleNet();

    void setThreadCount(int n) { network_.setThreadCount(n); }
    void loadModel(const void* model, std::size_t size) { network_.loadModel(model, size); }
    void releaseFreeBuffers() {
        network_.releaseFreeBuffers(cv::Mat(scaledHeight, scaledWidth, CV_8UC3, cv::Scalar::all(255)));
    }

    // One part already scaled to scaledWidth x scaledHeight.
    TextAngle classifyPart(const cv::Mat& part);
    // One answer per part; with useDirection off nothing runs and each part gets {-1, 0, 0}.
    std::vector<TextAngle> getAngles(const std::vector<cv::Mat>& parts, const std::string& folder,
                                     const std::string& name, bool useDirection, bool directionVote);

    bool saveAngleImages = false;
    static constexpr int scaledWidth = 192;
    static constexpr int scaledHeight = 48;

private:
    OnnxNetwork network_;
};

}  // namespace vel::ocr
