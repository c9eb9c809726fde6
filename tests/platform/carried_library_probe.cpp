// Loads the module it carries, with or without loading the library it carries first, and prints what came of
// it: the module's answer, or the error.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/program_module.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string error;
    if (mode == "absent") {
        const bool loaded = vel::platform::loadCarriedLibrary("NOSUCHLIBRARY", 1, error);
        std::printf("loaded=%d error=%s\n", loaded ? 1 : 0, error.c_str());
        return 0;
    }
    if (mode == "carried-first") {
        if (!vel::platform::loadCarriedLibrary("CARRIEDTEST", 1, error)) {
            std::printf("carried library: %s\n", error.c_str());
            return 1;
        }
        if (!vel::platform::loadCarriedLibrary("CARRIEDTEST", 1, error)) {  // a second time changes nothing
            std::printf("carried library again: %s\n", error.c_str());
            return 1;
        }
    }
    void* entry = vel::platform::loadProgramModuleFunction("MODULETEST", 1, "vel_module_answer", error);
    if (entry == nullptr) {
        std::printf("module: %s\n", error.c_str());
        return 1;
    }
    std::printf("answer=%d\n", reinterpret_cast<int (*)()>(entry)());
    return 0;
}
