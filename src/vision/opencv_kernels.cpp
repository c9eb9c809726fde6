#include "vision/opencv_searches.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

const VisionKernels& openCvKernels() {
    static const VisionKernels kernels{searchBestMatch, searchAllMatches, labelMaskBlobs};
    return kernels;
}

}  // namespace vel::vision
