#include "ocr/builtin_ocr.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "ocr/builtin_ocr_engine.h"
#include "ocr/heap_release.h"
#include "ocr/ocr_pipeline.h"
#include "platform/files/program_resources.h"

namespace vel::ocr {
namespace {

constexpr int kPadding = 50;
constexpr int kMaxSide = 1024;
constexpr float kBoxScoreMin = 0.5f;
constexpr float kMapThreshold = 0.3f;
constexpr float kGrowRatio = 1.6f;
constexpr bool kUseDirection = false;
constexpr bool kDirectionVote = false;
constexpr int kThreadsPerNetwork = 4;

// Whole pipeline runs of the process, one at a time: the nets keep the recogniser's last class count and
// share one trace buffer.
std::mutex& pipelineMutex() {
    static std::mutex mutex;
    return mutex;
}

void failStart(BuiltinOcr& state, std::string error) {
    state.error = std::move(error);
    log(LogLevel::Error, state.error);
}

Rect boundingRect(const std::array<cv::Point, 4>& corners, Point offset) {
    const cv::Rect bounds = cornerBounds(corners);
    return Rect{bounds.x + offset.x, bounds.y + offset.y, bounds.width, bounds.height};
}

void warnOnceIfKeysDoNotFit(const OcrPipelineHandle& handle, std::atomic<bool>& keyCountWarned) {
    if (keyCountWarned.load()) return;
    const std::int64_t classes = handle.classCount();
    const auto entries = static_cast<std::int64_t>(handle.keyCount());
    if (classes > 0 && entries > 0 && classes != entries && !keyCountWarned.exchange(true))
        log(LogLevel::Warn, "OCR character list does not fit the recognizer: the list has " + decimalText(entries) +
                                " characters but the model expects " + decimalText(classes) +
                                "; recognized text will be wrong");
}

}  // namespace

BuiltinOcr::BuiltinOcr() = default;
BuiltinOcr::~BuiltinOcr() = default;

std::vector<std::uint8_t> readProgramOcrResource(int id) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // An unreadable resource counts as absent, like a missing one.
    if (!platform::readProgramResource("OCRMODEL", id, bytes, error)) bytes.clear();
    return bytes;
}

void startBuiltinOcr(BuiltinOcr& state, const OcrResourceReader& read) {
    state.handle.reset();
    state.ready = false;
    state.error.clear();

    // The runtime copies what it needs while it creates a session, so the bytes are freed when this returns.
    const std::vector<std::uint8_t> detector = read(1);
    const std::vector<std::uint8_t> classifier = read(2);
    const std::vector<std::uint8_t> recognizer = read(3);
    const std::vector<std::uint8_t> keys = read(4);
    if (detector.empty() || classifier.empty() || recognizer.empty()) {
        failStart(state, "OCR models are missing from this executable");
        return;
    }

    try {
        auto handle = std::make_unique<OcrPipelineHandle>();
        handle->setThreadCount(kThreadsPerNetwork);
        handle->setDiagnostics(false, false, false);
        if (!handle->initModels(detector.data(), detector.size(), classifier.data(), classifier.size(),
                                recognizer.data(), recognizer.size(), keys.empty() ? nullptr : keys.data(),
                                keys.size())) {
            failStart(state, "OCR models loaded but no character dictionary was found");
            return;
        }
        state.handle = std::move(handle);
        state.ready = true;
    } catch (const std::exception& e) {
        failStart(state, std::string("OCR failed to start: ") + e.what());
    }
}

ReadResult recognizeWithEngine(BuiltinOcr& state, const Image& picture, Point offset,
                               std::atomic<bool>& keyCountWarned) {
    ReadResult result;
    if (!state.ready || !state.handle || picture.empty() ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        return result;

    PipelineResult pipeline;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::duration elapsed{};
    try {
        // The BGRA words are wrapped, not copied; only the conversion to three channels allocates.
        const cv::Mat bgra(picture.height, picture.width, CV_8UC4, const_cast<std::uint32_t*>(picture.pixels.data()),
                           static_cast<std::size_t>(picture.width) * 4);
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        if (bgr.empty()) return result;

        start = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(pipelineMutex());
        pipeline = state.handle->detect(bgr, kPadding, kMaxSide, kBoxScoreMin, kMapThreshold, kGrowRatio,
                                        kUseDirection, kDirectionVote);
        elapsed = std::chrono::steady_clock::now() - start;
        // Still under the lock: the class count belongs to the run that just ended.
        warnOnceIfKeysDoNotFit(*state.handle, keyCountWarned);
    } catch (const std::exception& e) {
        log(LogLevel::Error, std::string("OCR failed: ") + e.what());
        return ReadResult{};
    }
    result.elapsedMs =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;

    for (const TextRegion& region : pipeline.regions) {
        if (region.text.empty()) continue;
        OcrLine line;
        line.text = region.text;
        line.box = boundingRect(region.box, offset);
        line.confidence = region.detectScore;
        if (!result.lines.empty()) result.text += '\n';
        result.text += line.text;
        result.lines.push_back(std::move(line));
    }
    return result;
}

namespace {

// Never freed: destroying the sessions at exit would race with a read still running on a worker thread, and
// with the runtime's own static objects, which may already be gone.
BuiltinOcr& engineState() {
    static BuiltinOcr* const state = new BuiltinOcr;
    return *state;
}

}  // namespace

void loadBuiltinOcr() {
    startBuiltinOcr(engineState(), readProgramOcrResource);
    if (!engineState().ready) return;
    // The networks' buffers go back once reads have stopped, before the heap is handed back to the system.
    addHeapReleaseStep([] {
        std::lock_guard<std::mutex> lock(pipelineMutex());
        try {
            engineState().handle->releaseFreeBuffers();
        } catch (const std::exception& e) {
            log(LogLevel::Warn, std::string("OCR buffers were not released: ") + e.what());
        }
    });
}

BuiltinOcr& builtinOcr() {
    static std::once_flag once;
    std::call_once(once, loadBuiltinOcr);
    return engineState();
}

ReadResult recognizeBuiltin(const Image& picture, Point offset) {
    static std::atomic<bool> keyCountWarned{false};
    const HeapReleaseAfterRead releaseHeapLater;
    return recognizeWithEngine(builtinOcr(), picture, offset, keyCountWarned);
}

}  // namespace vel::ocr
