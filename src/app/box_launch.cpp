/*
 * Runs the message-box child: the display's loss is watched before the stored module is loaded,
 * and a failure before the box code starts gives the "not shown" exit code.
 */
#include "app/box_launch.h"

#include <string>

#include "app/box_mode.h"
#include "app/program_module_table.h"
#include "app/qt_platform_plugin.h"
#include "platform/files/descriptor_io.h"
#include "platform/processes/box_process.h"
#include "platform/x11_display/display_loss.h"

namespace vel::player {

bool isBoxMode(int argc, char** argv) {
    return argc >= 2 && std::string(argv[1]) == platform::kBoxModeSwitch;
}

int runStoredBoxModule(int argc, char** argv) {
    const int standardError = platform::keepTheBoxOffStandardError();
    // The display may go at any moment from here, loading the module included: its loss is watched before.
    if (!platform::prepareBoxForTheDisplaysLoss()) return platform::kBoxExitNotShown;
    std::string error = damagedQtPlatformPlugin();
    // A damaged plugin has already filled the error, so the module is not loaded and that reason
    // is the one printed.
    void* function = error.empty() ? loadModuleEntry("BOXMODULE", "velmaron_box_main", error) : nullptr;
    if (function == nullptr) {
        const std::string line = "Velmaron: message boxes are unavailable: " + error + "\n";
        if (standardError >= 0) platform::writeAll(standardError, line.data(), line.size());
        return platform::kBoxExitNotShown;
    }
    using BoxMain = int (*)(int, char**, const BoxDisplayLoss*);
    // Static because runBoxMode keeps its address, and the exit handler registered there reads it
    // after this call has returned.
    static const BoxDisplayLoss loss{platform::watchedDisplayGone, [] { platform::endForLostDisplay(); }};
    return reinterpret_cast<BoxMain>(function)(argc, argv, &loss);
}

}  // namespace vel::player
