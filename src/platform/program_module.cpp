#include "platform/program_module.h"

#include <cerrno>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform_error.h"
#include "platform/program_resources.h"

namespace vel::platform {

void* loadProgramModuleFunction(std::string_view type, int id, const char* function, std::string& error) {
    // The loader needs a file; an anonymous memory file keeps nothing on disk and goes away with us.
    const int fd = memfd_create("velmaron-module", MFD_CLOEXEC);
    if (fd < 0) {
        error = errnoMessage("memfd_create", errno);
        return nullptr;
    }
    if (!copyProgramResource(type, id, fd, error)) {
        if (error.empty()) error = "the program carries no " + std::string(type) + " module";
        ::close(fd);
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = std::string("dlopen: ") + (reason ? reason : "unknown error");
        ::close(fd);
        return nullptr;
    }
    // The descriptor stays open for the life of the process. The loader knows a module by its path, and a
    // closed descriptor's number comes back for the next module: dlopen would then hand out the first
    // module again for the same /proc/self/fd path.
    void* address = dlsym(handle, function);
    if (address == nullptr) error = std::string("dlsym: no ") + function + " in the " + std::string(type) + " module";
    return address;
}

}  // namespace vel::platform
