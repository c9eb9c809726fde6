// A tiny program for the module tests: loads each named module of its own file in turn and prints what the
// module's velmaron_probe() answers, one line each ("-" and the reason when loading failed).
//   module_probe TYPE...

#include <cstdio>
#include <string>

#include "platform/files/program_module.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string error;
        void* function = vel::platform::loadProgramModuleFunction(argv[i], 1, "velmaron_probe", error);
        if (function == nullptr) {
            std::printf("- %s\n", error.c_str());
            continue;
        }
        std::printf("%s\n", reinterpret_cast<const char* (*)()>(function)());
    }
    return 0;
}
