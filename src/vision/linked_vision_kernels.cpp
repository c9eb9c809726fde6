// Programs that link OpenCV anyway (tests, tools, benchmarks) search with the kernels built into them.
#include "vision/vision_kernels.h"

namespace vel::vision {

const VisionKernels* visionKernels(std::string* /*whyNot*/) { return &openCvKernels(); }

}  // namespace vel::vision
