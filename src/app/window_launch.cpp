#include "app/player_window.h"
#include "platform/program_module.h"

namespace vel::player {

std::unique_ptr<UiToolkit> loadUiToolkit(std::string& error) {
    void* function = platform::loadProgramModuleFunction("WINDOWMODULE", 1, "velmaron_window_toolkit", error);
    if (function == nullptr) return nullptr;
    using MakeToolkit = UiToolkit* (*)();
    return std::unique_ptr<UiToolkit>(reinterpret_cast<MakeToolkit>(function)());
}

}  // namespace vel::player
