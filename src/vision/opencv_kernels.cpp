#include <opencv2/core.hpp>

#include "vision/opencv_searches.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

const VisionKernels& openCvKernels() {
    // OpenCV's own pool competes with the matcher's band threads, and the setting is process-wide and not
    // safe to change while a search runs: made once, before the first search.
    static const VisionKernels kernels = [] {
        cv::setNumThreads(1);
        return VisionKernels{searchBestMatch, searchAllMatches, labelMaskBlobs};
    }();
    return kernels;
}

}  // namespace vel::vision
