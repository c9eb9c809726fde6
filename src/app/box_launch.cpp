#include "app/box_launch.h"

#include <cstdio>
#include <string>

#include "app/program_module_table.h"
#include "platform/processes/box_process.h"

namespace vel::player {

bool isBoxMode(int argc, char** argv) {
    return argc >= 2 && std::string(argv[1]) == platform::kBoxModeSwitch;
}

int runStoredBoxModule(int argc, char** argv) {
    std::string error;
    void* function = loadModuleEntry("BOXMODULE", "velmaron_box_main", error);
    if (function == nullptr) {
        std::fprintf(stderr, "Velmaron: message boxes are unavailable: %s\n", error.c_str());
        return platform::kBoxExitNotShown;
    }
    using BoxMain = int (*)(int, char**);
    return reinterpret_cast<BoxMain>(function)(argc, argv);
}

}  // namespace vel::player
