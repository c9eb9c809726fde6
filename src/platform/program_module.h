#pragma once

#include <string>
#include <string_view>

namespace vel::platform {

// Loads a shared object stored as a resource section of the running program (so the program stays one file)
// and returns the address of the named function, or null with the reason in `error`. The module stays loaded
// for the rest of the process. Used for code that pulls in heavy libraries only some runs need.
void* loadProgramModuleFunction(std::string_view type, int id, const char* function, std::string& error);

}  // namespace vel::platform
