/*
 * Runs a network through ONNX Runtime: one picture in, one float tensor out. setThreadCount fills
 * the session options, loadModel creates the session from them and stores its input and output
 * names, and runWith normalises the picture, feeds it to the first input and copies out the first
 * output. Both run and releaseFreeBuffers go through runWith and differ only in the run options.
 * Failures leave as exceptions.
 */
#include "ocr/onnx_network.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "foundation/text.h"

namespace vel::ocr {

// The lookup happens once per process, and Ort::InitApi hands the table to the C++ wrapper
// classes. The null check stands outside call_once, so a library that is too old throws on every
// call and not just on the first.
void requireOrtApi() {
    static const OrtApi* api = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
        if (api != nullptr) Ort::InitApi(api);
    });
    if (api == nullptr) {
        std::string message = "ONNX Runtime ";
        message += OrtGetApiBase()->GetVersionString();
        message += " does not offer API version ";
        message += decimalText(ORT_API_VERSION);
        throw std::runtime_error(message);
    }
}

namespace {

// The names may outlive the local allocator object, which only refers to the runtime's
// process-wide default allocator.
template <typename NameAt>
std::vector<Ort::AllocatedStringPtr> collectNames(std::size_t count, NameAt nameAt) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<Ort::AllocatedStringPtr> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) names.push_back(nameAt(i, allocator));
    return names;
}

}  // namespace

std::vector<Ort::AllocatedStringPtr> sessionInputNames(const Ort::Session& session) {
    return collectNames(session.GetInputCount(), [&](std::size_t i, Ort::AllocatorWithDefaultOptions& allocator) {
        return session.GetInputNameAllocated(i, allocator);
    });
}

std::vector<Ort::AllocatedStringPtr> sessionOutputNames(const Ort::Session& session) {
    return collectNames(session.GetOutputCount(), [&](std::size_t i, Ort::AllocatorWithDefaultOptions& allocator) {
        return session.GetOutputNameAllocated(i, allocator);
    });
}

std::vector<float> imageToTensor(const cv::Mat& picture, const std::array<float, 3>& means,
                                 const std::array<float, 3>& scales) {
    const int rows = picture.rows;
    const int cols = picture.cols;
    const int channels = picture.channels();
    const std::size_t plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    std::vector<float> tensor(plane * static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // The means and scales repeat after three channels, so a fourth channel would use those of
        // channel 0.
        const float scale = scales[static_cast<std::size_t>(c % 3)];
        // Worked out once per channel instead of once per pixel. With mean 127.5 and scale 1/127.5
        // the shift is 1, so 0 becomes -1 and 255 becomes 1.
        const float shift = means[static_cast<std::size_t>(c % 3)] * scale;
        float* out = tensor.data() + plane * static_cast<std::size_t>(c);
        for (int y = 0; y < rows; ++y) {
            // The row pointer is fetched anew for each row because a matrix may have a gap between
            // its rows, as a view into a larger picture does.
            const std::uint8_t* row = picture.ptr<std::uint8_t>(y);
            for (int x = 0; x < cols; ++x) *out++ = static_cast<float>(row[x * channels + c]) * scale - shift;
        }
    }
    return tensor;
}

double tickMs() { return static_cast<double>(cv::getTickCount()) / cv::getTickFrequency() * 1000.0; }

std::string debugImagePath(const std::string& folder, const std::string& name, int index, const std::string& tag) {
    // Sixteen characters hold any 32-bit int, sign included, so the conversion cannot run out of
    // room.
    char digits[16];
    std::string path = folder + name + tag;
    path.append(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
    path += ".jpg";
    return path;
}

OnnxNetwork::OnnxNetwork(const char* logId, std::array<float, 3> means, std::array<float, 3> scales)
    : env_(ORT_LOGGING_LEVEL_ERROR, logId), channelMeans_(means), channelScales_(scales) {}

OnnxNetwork::~OnnxNetwork() = default;

void OnnxNetwork::setThreadCount(int n) {
    // The count is a ceiling: more threads than cores only make the workers fight over them.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // threadCount() reports the number asked for, not the clamped one. On 8 cores, 16 is stored
    // but 8 threads are used; 0 is stored and 1 is used.
    threadCount_ = n;
    const int threads = std::max(1, std::min(n, cores));
    sessionOptions_.SetIntraOpNumThreads(threads);
    sessionOptions_.SetInterOpNumThreads(threads);
    sessionOptions_.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Spinning workers keep a core busy long after a read; reads are seconds apart, so they sleep instead.
    sessionOptions_.AddConfigEntry("session.intra_op.allow_spinning", "0");
    sessionOptions_.AddConfigEntry("session.inter_op.allow_spinning", "0");
}

void OnnxNetwork::loadModel(const void* model, std::size_t size) {
    // If creating the session throws, an earlier session and its names stay in place, since the
    // assignment comes last.
    session_ = std::make_unique<Ort::Session>(env_, model, size, sessionOptions_);
    inputNameList_ = sessionInputNames(*session_);
    outputNameList_ = sessionOutputNames(*session_);
}

// Null run options mean the runtime's defaults.
NetworkOutput OnnxNetwork::run(const cv::Mat& picture) { return runWith(picture, Ort::RunOptions{nullptr}); }

void OnnxNetwork::releaseFreeBuffers(const cv::Mat& probe) {
    if (!session_) return;
    Ort::RunOptions options;
    // Names the arena to shrink: the one of CPU device 0. The output of the probe run is thrown
    // away.
    options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
    runWith(probe, options);
}

NetworkOutput OnnxNetwork::runWith(const cv::Mat& picture, const Ort::RunOptions& options) {
    if (!session_) throw std::runtime_error("the network has no model");
    if (inputNameList_.empty() || outputNameList_.empty()) throw std::runtime_error("the model has no input or output");
    // CreateTensor wraps this buffer without copying it, so the vector must stay alive and
    // unresized until Run returns.
    std::vector<float> tensor = imageToTensor(picture, channelMeans_, channelScales_);
    // Batch, channels, rows, columns: a three-channel picture of 48 rows and 320 columns gives {1,
    // 3, 48, 320}, or 46080 floats.
    const std::array<int64_t, 4> shape{1, picture.channels(), picture.rows, picture.cols};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(), shape.data(), shape.size());

    // Only the first input and the first output are used. The pointers borrow from the name lists,
    // which must not change during the run.
    const char* inputName = inputNameList_.front().get();
    const char* outputName = outputNameList_.front().get();
    std::vector<Ort::Value> outputs = session_->Run(options, &inputName, &input, 1, &outputName, 1);
    if (outputs.empty() || !outputs.front().IsTensor()) throw std::runtime_error("the network gave no tensor");

    // The shape information is kept in a named object while its dimensions are read.
    const Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
    // Checked before the data is read as float, because the typed access below does no conversion.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw std::runtime_error("the network's output is not float");
    NetworkOutput result;
    result.shape = info.GetShape();
    const std::size_t count = info.GetElementCount();
    const float* data = outputs.front().GetTensorData<float>();
    // The values are copied because the runtime's tensor is freed when outputs goes out of scope.
    result.values.assign(data, data + count);
    return result;
}

}  // namespace vel::ocr
