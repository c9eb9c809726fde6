#include <string>
#include <string_view>

#include "app/host_services.h"
#include "app/program_module_table.h"
#include "platform/files/program_module.h"

namespace vel::player {

void* loadModuleEntry(std::string_view type, const char* entry, std::string& error) {
    void* module = platform::loadProgramModule(type, 1, error);
    if (module == nullptr) return nullptr;
    // Before anything else runs in the module: its log lines, page mode and sleeps are the player's from its
    // first call. A module that holds no such state does not take the table.
    std::string notTaken;
    if (void* use = platform::programModuleFunction(module, type, kUseHostServicesFunction, notTaken))
        reinterpret_cast<UseHostServices>(use)(&hostServices());
    return platform::programModuleFunction(module, type, entry, error);
}

}  // namespace vel::player
