/*
 * Gets the UI toolkit from a module loaded at run time, after the Qt platform plugin check has
 * reported no damage; either failure leaves its reason in error.
 */
#include "app/player_window.h"
#include "app/program_module_table.h"
#include "app/qt_platform_plugin.h"
#include "platform/processes/environment_defaults.h"

namespace vel::player {

std::unique_ptr<UiToolkit> loadUiToolkit(ToolkitTroubles troubles, std::string& error) {
    error = damagedQtPlatformPlugin();
    if (!error.empty()) return nullptr;
    void* function = loadModuleEntry("WINDOWMODULE", "velmaron_window_toolkit", error);
    if (function == nullptr) {
        error = "the window module cannot load: " + error;
        return nullptr;
    }
    using MakeToolkit = UiToolkit* (*)(ToolkitTroubles*);
    // The entry moves the callbacks out of troubles and returns a new object, owned by the
    // unique_ptr.
    return std::unique_ptr<UiToolkit>(reinterpret_cast<MakeToolkit>(function)(&troubles));
}

void reserveQtPluginPathVariable() { platform::setEnvironmentDefaults({{"QT_PLUGIN_PATH", ""}}); }

}  // namespace vel::player
