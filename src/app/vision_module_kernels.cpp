// The player's screen searches come from the vision module stored in its own file, loaded on first use:
// OpenCV and the dozen libraries behind it then cost nothing to a macro that never looks at the screen.
// Linked into the player as an object file, this definition keeps the linked-in OpenCV kernels out.
#include "app/program_module_table.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

const VisionKernels* visionKernels(std::string* whyNot) {
    static const player::ModuleTable<VisionKernels> loaded = player::loadModuleTable<VisionKernels>(
        "VISIONMODULE", "velmaron_vision_kernels", "screen searches are unavailable");
    return loaded.answer(whyNot);
}

}  // namespace vel::vision
