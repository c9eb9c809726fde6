#pragma once

// What the player's module loaders share: the table a module's entry function returns, loaded once on first
// use and kept, with the reason when it could not be had.

#include <string>
#include <string_view>

#include "foundation/logger.h"

namespace vel::player {

// Loads module `type` (resource id 1) from the program file, hands it the player's services when it takes
// them (host_services.h), and returns the address of its `entry`, or null with the reason in `error`.
void* loadModuleEntry(std::string_view type, const char* entry, std::string& error);

template <typename Table>
struct ModuleTable {
    const Table* table = nullptr;
    std::string error;

    // The table, or null with the reason in `whyNot` when given.
    const Table* answer(std::string* whyNot) const {
        if (table == nullptr && whyNot != nullptr) *whyNot = error;
        return table;
    }
};

// Loads module `type` (resource id 1) from the program file and calls its `entry`; a failure is logged once,
// as `unavailable` followed by the reason. Callers keep the result in a function-local static, so the module
// is loaded once per process, on first use, whichever thread gets there first.
template <typename Table>
ModuleTable<Table> loadModuleTable(std::string_view type, const char* entry, const std::string& unavailable) {
    ModuleTable<Table> loaded;
    void* function = loadModuleEntry(type, entry, loaded.error);
    if (function == nullptr) {
        log(LogLevel::Error, unavailable + ": " + loaded.error);
        return loaded;
    }
    loaded.table = reinterpret_cast<const Table* (*)()>(function)();
    return loaded;
}

}  // namespace vel::player
