#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/angle_net.h"
#include "ocr/crnn_net.h"
#include "ocr/db_net.h"

namespace vel::ocr {

// One detected and read region; box corners in the coordinates of the picture given to detect (corners in
// its white border fall outside the picture).
struct TextRegion {
    std::array<cv::Point, 4> box;
    float detectScore = 0.0f;
    int directionClass = -1;
    float directionScore = 0.0f;
    double directionMs = 0.0;
    std::string text;
    std::vector<float> characterScores;
    double crnnTime = 0.0;
    double regionMs = 0.0;
};

struct PipelineResult {
    double dbNetTime = 0.0;
    std::vector<TextRegion> regions;
    cv::Mat annotatedPicture;
    double totalMs = 0.0;
    // Every region's text followed by "\n".
    std::string text;
};

// The smallest upright rectangle holding the four corners (its right and bottom edges on the outermost ones).
cv::Rect cornerBounds(const std::array<cv::Point, 4>& corners);

// The part of the picture inside the four corners, warped upright; tall results are turned a quarter
// counter-clockwise so that vertical lines come out lying.
cv::Mat cropRotatedBox(const cv::Mat& picture, const std::array<cv::Point, 4>& corners);
cv::Mat rotate180(const cv::Mat& picture);

// Detect, cut, classify and recognise over one picture. One thread at a time.
class OcrPipeline {
public:
    OcrPipeline();
    ~OcrPipeline();
    OcrPipeline(const OcrPipeline&) = delete;
    OcrPipeline& operator=(const OcrPipeline&) = delete;

    // Before initModels: sessions keep the options they were created with.
    void setThreadCount(int n);
    // False when the recogniser ended up without a usable character list. Runtime errors leave as exceptions.
    bool initModels(const void* detector, std::size_t detectorSize, const void* classifier, std::size_t classifierSize,
                    const void* recognizer, std::size_t recognizerSize, const void* keys, std::size_t keysSize);
    PipelineResult detect(const cv::Mat& bgr, int padding, int maxSide, float boxScoreMin, float mapThreshold,
                          float growRatio, bool useDirection, bool directionVote);

    bool logConsole = false;
    bool savePartImages = false;
    bool logToFile = false;
    bool saveResultImage = false;
    std::FILE* resultFile = nullptr;
    DbNet dbNet;
    AngleNet angleNet;
    CrnnNet crnnNet;

private:
    PipelineResult runDetect(const cv::Mat& padded, const ScaleParam& scale, int padding, float boxScoreMin,
                             float mapThreshold, float growRatio, bool useDirection, bool directionVote);
    std::vector<cv::Mat> cropParts(const cv::Mat& padded, const std::vector<TextBox>& boxes);
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::unique_ptr<char[]> logBuffer_;
};

// The engine's owning handle on its pipeline.
class OcrPipelineHandle {
public:
    OcrPipelineHandle() : pipeline_(std::make_unique<OcrPipeline>()) {}

    void setThreadCount(int n) { pipeline_->setThreadCount(n); }
    void setDiagnostics(bool console, bool partPictures, bool resultPicture) {
        pipeline_->logConsole = console;
        pipeline_->savePartImages = partPictures;
        pipeline_->saveResultImage = resultPicture;
    }
    bool initModels(const void* detector, std::size_t detectorSize, const void* classifier, std::size_t classifierSize,
                    const void* recognizer, std::size_t recognizerSize, const void* keys, std::size_t keysSize) {
        return pipeline_->initModels(detector, detectorSize, classifier, classifierSize, recognizer, recognizerSize,
                                     keys, keysSize);
    }
    PipelineResult detect(const cv::Mat& bgr, int padding, int maxSide, float boxScoreMin, float mapThreshold,
                          float growRatio, bool useDirection, bool directionVote) {
        return pipeline_->detect(bgr, padding, maxSide, boxScoreMin, mapThreshold, growRatio, useDirection,
                                 directionVote);
    }
    std::size_t keyCount() const { return pipeline_->crnnNet.keys.size(); }
    std::int64_t classCount() const { return pipeline_->crnnNet.lastClassCount; }
    // The runtime's arenas keep the largest buffers a read ever needed (a few hundred megabytes after a full-HD
    // screen) until told otherwise; this tells them. Not while the pipeline reads.
    void releaseFreeBuffers() {
        pipeline_->dbNet.releaseFreeBuffers();
        pipeline_->angleNet.releaseFreeBuffers();
        pipeline_->crnnNet.releaseFreeBuffers();
    }

private:
    std::unique_ptr<OcrPipeline> pipeline_;
};

}  // namespace vel::ocr
