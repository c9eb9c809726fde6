#include <mutex>
#include <opencv2/core.hpp>

#include "vision/opencv_searches.h"
#include "vision/vision_kernels.h"

namespace vel::vision {
namespace {

// OpenCV's own pool competes with the matcher's band threads, and the setting is process-wide and not safe
// to change while a search runs: made once, by the first search. Setting it starts OpenCV's threading,
// which a program should not pay for before it needs a search.
void keepOpenCvSingleThreaded() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(1); });
}

std::optional<Match> findBest(const Image& frame, const Image& templ, const MatchOptions& options) {
    keepOpenCvSingleThreaded();
    return searchBestMatch(frame, templ, options);
}

std::vector<Match> findAll(const Image& frame, const Image& templ, const MatchOptions& options, int maxCount) {
    keepOpenCvSingleThreaded();
    return searchAllMatches(frame, templ, options, maxCount);
}

std::vector<ColorBlob> labelBlobs(const BandMask& mask, int minArea) {
    keepOpenCvSingleThreaded();
    return labelMaskBlobs(mask, minArea);
}

}  // namespace

const VisionKernels& openCvKernels() {
    static const VisionKernels kernels{findBest, findAll, labelBlobs};
    return kernels;
}

}  // namespace vel::vision
