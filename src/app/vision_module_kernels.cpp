// The player's screen searches come from the vision module stored in its own file, loaded on first use:
// OpenCV and the dozen libraries behind it then cost nothing to a macro that never looks at the screen.
// Linked into the player as an object file, this definition keeps the linked-in OpenCV kernels out.
#include <string>

#include "foundation/logger.h"
#include "platform/program_module.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

namespace {

struct LoadedKernels {
    const VisionKernels* kernels = nullptr;
    std::string error;
};

const LoadedKernels& loadedKernels() {
    static const LoadedKernels loaded = [] {
        LoadedKernels result;
        void* entry = platform::loadProgramModuleFunction("VISIONMODULE", 1, "velmaron_vision_kernels", result.error);
        if (entry == nullptr) {
            log(LogLevel::Error, "screen searches are unavailable: " + result.error);
            return result;
        }
        result.kernels = reinterpret_cast<const VisionKernels* (*)()>(entry)();
        return result;
    }();
    return loaded;
}

}  // namespace

const VisionKernels* visionKernels(std::string* whyNot) {
    const LoadedKernels& loaded = loadedKernels();
    if (loaded.kernels == nullptr && whyNot != nullptr) *whyNot = loaded.error;
    return loaded.kernels;
}

}  // namespace vel::vision
