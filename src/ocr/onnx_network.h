#pragma once

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vel::ocr {

// The runtime's C API table for the headers we were built with. Throws std::runtime_error when the loaded
// library is older than those headers; every network asks for it before its first runtime call.
void requireOrtApi();

// Names of a session's inputs or outputs in index order, each owned by the runtime's default allocator.
std::vector<Ort::AllocatedStringPtr> sessionInputNames(const Ort::Session& session);
std::vector<Ort::AllocatedStringPtr> sessionOutputNames(const Ort::Session& session);

// The planar tensor of an 8-bit picture: all of channel 0, then channel 1, ...; each element
// (value - mean[c]) * scale[c], computed as value * scale - mean * scale in single precision.
std::vector<float> imageToTensor(const cv::Mat& picture, const std::array<float, 3>& means,
                                 const std::array<float, 3>& scales);

// A monotonic time in milliseconds, for the pipeline's timings.
double tickMs();

// folder + name + tag + index + ".jpg": the name of a diagnostic picture.
std::string debugImagePath(const std::string& folder, const std::string& name, int index, const std::string& tag);

// The first output of one run: its shape and its values.
struct NetworkOutput {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

// What the detector, the classifier and the recogniser share: a runtime environment, session options and one
// session created from model bytes in memory, run on one normalised picture at a time. One thread at a time.
class OnnxNetwork {
public:
    OnnxNetwork(const char* logId, std::array<float, 3> means, std::array<float, 3> scales);
    OnnxNetwork(const OnnxNetwork&) = delete;
    OnnxNetwork& operator=(const OnnxNetwork&) = delete;
    ~OnnxNetwork();

    // At most n intra-op and n inter-op threads, full graph optimisation; only sessions created afterwards see it.
    void setThreadCount(int n);
    // Creates the session from the bytes (the runtime keeps its own copy), then reads the names.
    void loadModel(const void* model, std::size_t size);
    // Runs the session on the picture (8-bit, any channel count) as a {1, ch, rows, cols} tensor.
    NetworkOutput run(const cv::Mat& picture);
    // Runs the session once on `probe`, a small picture the model accepts, and lets its arena give back every
    // buffer no run holds: the runtime shrinks an arena only at the end of a run that asks for it. Nothing
    // happens without a session.
    void releaseFreeBuffers(const cv::Mat& probe);

    bool loaded() const { return session_ != nullptr; }
    Ort::Session& session() { return *session_; }
    int threadCount() const { return threadCount_; }

private:
    NetworkOutput runWith(const cv::Mat& picture, const Ort::RunOptions& options);

    struct ApiCheck {
        ApiCheck() { requireOrtApi(); }
    };

    // Declared in the reverse of the order of destruction: the session goes first, the environment last.
    ApiCheck apiCheck_;
    Ort::Env env_;
    Ort::SessionOptions sessionOptions_;
    int threadCount_ = 0;
    std::vector<Ort::AllocatedStringPtr> inputNameList_;
    std::vector<Ort::AllocatedStringPtr> outputNameList_;
    std::unique_ptr<Ort::Session> session_;
    std::array<float, 3> channelMeans_;
    std::array<float, 3> channelScales_;
};

}  // namespace vel::ocr
