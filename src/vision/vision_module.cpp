// The OpenCV searches as a module: the player stores it inside its own program file and loads it on the
// first screen search.
#include "vision/vision_kernels.h"

extern "C" __attribute__((visibility("default"))) const vel::vision::VisionKernels* velmaron_vision_kernels() {
    return &vel::vision::openCvKernels();
}
