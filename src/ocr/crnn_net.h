#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/onnx_network.h"

namespace vel::ocr {

// What the recogniser read in one part: the text, one score per emitted character, and the time it took.
struct LineReading {
    std::string text;
    std::vector<float> characterScores;
    double time = 0.0;
};

// The line recogniser: a convolutional-recurrent network whose rows of class scores are decoded by greedy CTC
// against a character list ("#" for the blank first, " " last), from the model's metadata or a keys file.
class CrnnNet {
public:
    CrnnNet();

    // A lone line is read by a team of n runtime threads (at most one per core); several lines are read n at
    // once, each by a single thread, from a second session of the same model: a line gains less than twofold
    // from a team of four, while separate lines share the cores almost perfectly. Before loadModel.
    void setThreadCount(int n);
    int threadCount() const { return threadCount_; }
    // Creates the session, then takes the character list from the metadata, else from the keys bytes
    // (which may be absent: null, 0).
    void loadModel(const void* model, std::size_t modelSize, const void* keys, std::size_t keysSize);
    // Whether the model's "character" metadata gave a list of at least 3 entries.
    bool keysFromMetadata();
    // One entry per line ("\r\n" ends a line too), then "#" in front and " " behind; no bytes, no entries.
    void keysFromBuffer(const void* bytes, std::size_t size);

    // One reading per part, in the parts' order, several parts at once (see setThreadCount). When parts fail,
    // the error of the first of them in order is thrown once every started part has ended.
    std::vector<LineReading> readLines(const std::vector<cv::Mat>& parts, const std::string& folder,
                                       const std::string& name);
    LineReading getTextLine(const cv::Mat& part);
    // Both sessions, on a square part of the recogniser's height.
    void releaseFreeBuffers();
    // Greedy CTC over n rows of k class scores: a row emits its best class unless it is the blank (0), beyond
    // the list, or the same as the row before.
    LineReading decodeCtc(const std::vector<float>& values, std::int64_t n, std::int64_t k) const;

    bool keysFromModel = false;
    std::int64_t lastClassCount = 0;
    bool saveDebugImages = false;
    std::vector<std::string> keys;
    static constexpr int scaledHeight = 48;

private:
    // getTextLine on the given session without touching the object, so that several threads can read parts at
    // once; classCount gets the output's class count when the network ran.
    LineReading readPart(OnnxNetwork& network, const cv::Mat& part, std::int64_t& classCount);

    OnnxNetwork network_;
    // Only when several lines are read at once; runs on the calling thread alone.
    std::unique_ptr<OnnxNetwork> lineNetwork_;
    int threadCount_ = 0;
    int linesAtOnce_ = 1;
};

}  // namespace vel::ocr
