#include <mutex>
#include <opencv2/core.hpp>

#include "vision/opencv_searches.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

// OpenCV lets only one parallel loop at a time use its pool and runs every other one serially, and its
// pool competing with our band threads was measured slower than plain single-threaded bands. The thread
// count is process-wide and changing it is not safe from several threads at once, hence once, by the first
// search: setting it starts OpenCV's threading, which a program should not pay for before it searches.
void keepOpenCvSingleThreaded() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(1); });
}

namespace {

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
