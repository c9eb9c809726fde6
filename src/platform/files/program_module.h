#pragma once

#include <string>
#include <string_view>

namespace vel::platform {

// Loads a shared object stored as a resource section of the running program (so the program stays one file)
// and returns its handle, or null with the reason in `error`. The module stays loaded for the rest of the
// process; each call loads another copy, so callers load a module once and keep what they took from it. Used
// for code that pulls in heavy libraries only some runs need.
void* loadProgramModule(std::string_view type, int id, std::string& error);

// The address of `function` in a module from loadProgramModule, or null with the reason in `error`.
void* programModuleFunction(void* module, std::string_view type, const char* function, std::string& error);

// Both of the above in one: the module's named function, or null with the reason in `error`.
void* loadProgramModuleFunction(std::string_view type, int id, const char* function, std::string& error);

// Loads a shared library that the program carries in a resource section, for the modules loaded after it:
// its symbols become global, and the dynamic loader takes it for any later dependency on its SONAME, so a
// module may name a library the system does not have. True when loaded (or loaded before); false with
// `error` empty when the program carries no such library, else with the reason. It stays for the process.
bool loadCarriedLibrary(std::string_view type, int id, std::string& error);

}  // namespace vel::platform
