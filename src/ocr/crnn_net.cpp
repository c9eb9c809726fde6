#include "ocr/crnn_net.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "ocr/diagnostic_pictures.h"

namespace vel::ocr {

namespace {

constexpr std::array<float, 3> kMeans{127.5f, 127.5f, 127.5f};
constexpr std::array<float, 3> kScales{1.0f / 127.5f, 1.0f / 127.5f, 1.0f / 127.5f};

}  // namespace

CrnnNet::CrnnNet() : network_("CrnnNet", kMeans, kScales) {}

void CrnnNet::loadModel(const void* model, std::size_t modelSize, const void* keysBytes, std::size_t keysSize) {
    network_.loadModel(model, modelSize);
    if (lineNetwork_) lineNetwork_->loadModel(model, modelSize);
    keysFromModel = keysFromMetadata();
    if (!keysFromModel) keysFromBuffer(keysBytes, keysSize);
}

bool CrnnNet::keysFromMetadata() {
    try {
        const Ort::ModelMetadata metadata = network_.session().GetModelMetadata();
        Ort::AllocatorWithDefaultOptions allocator;
        const Ort::AllocatedStringPtr entry = metadata.LookupCustomMetadataMapAllocated("character", allocator);
        if (!entry || entry.get()[0] == '\0') return false;
        const std::string text(entry.get());
        keysFromBuffer(text.data(), text.size());
        return keys.size() >= 3;
    } catch (const Ort::Exception&) {
        return false;
    }
}

void CrnnNet::keysFromBuffer(const void* bytes, std::size_t size) {
    keys.clear();
    if (bytes == nullptr || size == 0) return;
    const std::string_view text(static_cast<const char*>(bytes), size);
    keys.emplace_back("#");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The text after the last line feed is a line of its own only when something is left of it.
        if (end == std::string_view::npos) {
            if (!line.empty()) keys.emplace_back(line);
            break;
        }
        keys.emplace_back(line);
        start = end + 1;
    }
    keys.emplace_back(" ");
}

void CrnnNet::setThreadCount(int n) {
    threadCount_ = n;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    linesAtOnce_ = std::max(1, std::min(n, cores));
    network_.setThreadCount(n);
    lineNetwork_.reset();
    if (linesAtOnce_ > 1) {
        lineNetwork_ = std::make_unique<OnnxNetwork>("CrnnNet", kMeans, kScales);
        lineNetwork_->setThreadCount(1);
    }
}

std::vector<LineReading> CrnnNet::readLines(const std::vector<cv::Mat>& parts, const std::string& folder,
                                            const std::string& name) {
    if (saveDebugImages)
        for (std::size_t i = 0; i < parts.size(); ++i)
            saveDiagnosticPicture(parts[i], debugImagePath(folder, name, static_cast<int>(i), "-debug-"));

    // The widest parts are started first: a part's cost grows with its scaled width, and a long line taken
    // last would leave the other threads waiting for it.
    const auto scaledWidth = [&](std::size_t i) {
        return parts[i].rows > 0 ? static_cast<double>(parts[i].cols) / parts[i].rows : 0.0;
    };
    std::vector<std::size_t> order(parts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scaledWidth(a) > scaledWidth(b); });

    const std::size_t linesAtOnce = std::min(static_cast<std::size_t>(linesAtOnce_), parts.size());
    OnnxNetwork& network = linesAtOnce > 1 && lineNetwork_ && lineNetwork_->loaded() ? *lineNetwork_ : network_;
    std::vector<LineReading> readings(parts.size());
    std::vector<std::int64_t> classCounts(parts.size(), 0);
    std::vector<std::exception_ptr> errors(parts.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t k = next++; k < order.size() && !failed.load(); k = next++) {
            const std::size_t i = order[k];
            try {
                const double start = tickMs();
                readings[i] = readPart(network, parts[i], classCounts[i]);
                readings[i].time = tickMs() - start;
            } catch (...) {
                errors[i] = std::current_exception();
                failed = true;
            }
        }
    };

    // Threads of this read only: nothing is left waiting (or spinning) between reads, and starting a thread
    // costs far less than reading one line.
    std::vector<std::thread> threads;
    threads.reserve(linesAtOnce);
    for (std::size_t t = 1; t < linesAtOnce; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others, this one included, read the rest
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();

    // As if the parts had been read one after another in order: the class count is the last one read before
    // the first failure, and that failure is the one reported.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (errors[i]) std::rethrow_exception(errors[i]);
        if (classCounts[i] > 0) lastClassCount = classCounts[i];
    }
    return readings;
}

LineReading CrnnNet::getTextLine(const cv::Mat& part) {
    std::int64_t classCount = 0;
    LineReading reading = readPart(network_, part, classCount);
    if (classCount > 0) lastClassCount = classCount;
    return reading;
}

void CrnnNet::releaseFreeBuffers() {
    const cv::Mat probe(scaledHeight, scaledHeight, CV_8UC3, cv::Scalar::all(255));
    network_.releaseFreeBuffers(probe);
    if (lineNetwork_) lineNetwork_->releaseFreeBuffers(probe);
}

LineReading CrnnNet::readPart(OnnxNetwork& network, const cv::Mat& part, std::int64_t& classCount) {
    if (part.empty()) return {};
    const float scale = static_cast<float>(scaledHeight) / static_cast<float>(part.rows);
    const int width = static_cast<int>(static_cast<float>(part.cols) * scale);
    // A part far taller than wide would scale to no column at all: there is nothing to read in it.
    if (width < 1) return {};
    cv::Mat scaled;
    cv::resize(part, scaled, cv::Size(width, scaledHeight), 0, 0, cv::INTER_LINEAR);
    const NetworkOutput output = network.run(scaled);
    if (output.shape.size() != 3 || output.shape[1] < 0 || output.shape[2] < 1 ||
        static_cast<std::size_t>(output.shape[1] * output.shape[2]) > output.values.size())
        throw std::runtime_error("the recognizer's output is not {1, n, k}");
    classCount = output.shape[2];
    return decodeCtc(output.values, output.shape[1], output.shape[2]);
}

LineReading CrnnNet::decodeCtc(const std::vector<float>& values, std::int64_t n, std::int64_t k) const {
    LineReading reading;
    if (n < 1 || k < 1 || values.size() < static_cast<std::size_t>(n * k)) return reading;
    std::int64_t lastIndex = 0;
    for (std::int64_t t = 0; t < n; ++t) {
        const float* row = values.data() + t * k;
        std::int64_t index = 0;
        float best = row[0];
        for (std::int64_t c = 1; c < k; ++c) {
            if (row[c] > best) {
                best = row[c];
                index = c;
            }
        }
        const bool emits = index > 0 && index < static_cast<std::int64_t>(keys.size()) && (t == 0 || index != lastIndex);
        if (emits) {
            reading.text += keys[static_cast<std::size_t>(index)];
            reading.characterScores.push_back(best);
        }
        lastIndex = index;
    }
    return reading;
}

}  // namespace vel::ocr
