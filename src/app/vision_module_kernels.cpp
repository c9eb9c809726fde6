// The player's screen searches come from the vision module stored in its own file, loaded on first use:
// OpenCV and the dozen libraries behind it then cost nothing to a macro that never looks at the screen.
// Linked into the player as an object file, this definition keeps the linked-in OpenCV kernels out.
#include <string>

#include "foundation/logger.h"
#include "platform/program_module.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

const VisionKernels* visionKernels() {
    static const VisionKernels* const kernels = []() -> const VisionKernels* {
        std::string error;
        void* entry = platform::loadProgramModuleFunction("VISIONMODULE", 1, "velmaron_vision_kernels", error);
        if (entry == nullptr) {
            log(LogLevel::Error, "screen searches are unavailable: " + error);
            return nullptr;
        }
        return reinterpret_cast<const VisionKernels* (*)()>(entry)();
    }();
    return kernels;
}

}  // namespace vel::vision
