#include "app/player_window.h"
#include "app/program_module_table.h"

namespace vel::player {

std::unique_ptr<UiToolkit> loadUiToolkit(ToolkitTroubles troubles, std::string& error) {
    void* function = loadModuleEntry("WINDOWMODULE", "velmaron_window_toolkit", error);
    if (function == nullptr) {
        error = "the window module cannot load: " + error;
        return nullptr;
    }
    using MakeToolkit = UiToolkit* (*)(ToolkitTroubles*);
    return std::unique_ptr<UiToolkit>(reinterpret_cast<MakeToolkit>(function)(&troubles));
}

}  // namespace vel::player
