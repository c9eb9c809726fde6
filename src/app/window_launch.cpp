#include "app/player_window.h"
#include "app/program_module_table.h"

namespace vel::player {

std::unique_ptr<UiToolkit> loadUiToolkit(std::string& error) {
    void* function = loadModuleEntry("WINDOWMODULE", "velmaron_window_toolkit", error);
    if (function == nullptr) return nullptr;
    using MakeToolkit = UiToolkit* (*)();
    return std::unique_ptr<UiToolkit>(reinterpret_cast<MakeToolkit>(function)());
}

}  // namespace vel::player
