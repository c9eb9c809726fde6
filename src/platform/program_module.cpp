#include "platform/program_module.h"

#include <cerrno>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform_error.h"
#include "platform/program_resources.h"

namespace vel::platform {

namespace {

// dlopen of a resource: the loader needs a file, and an anonymous memory file keeps nothing on disk and goes
// away with us. Null with `error` empty when the program has no such resource.
void* openResourceLibrary(std::string_view type, int id, int flags, std::string& error) {
    const int fd = memfd_create("velmaron-module", MFD_CLOEXEC);
    if (fd < 0) {
        error = errnoMessage("memfd_create", errno);
        return nullptr;
    }
    if (!copyProgramResource(type, id, fd, error)) {
        ::close(fd);
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(path.c_str(), flags);
    ::close(fd);  // the mapping keeps the contents alive
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = std::string("dlopen: ") + (reason ? reason : "unknown error");
    }
    return handle;
}

}  // namespace

void* loadProgramModuleFunction(std::string_view type, int id, const char* function, std::string& error) {
    void* handle = openResourceLibrary(type, id, RTLD_NOW | RTLD_LOCAL, error);
    if (handle == nullptr) {
        if (error.empty()) error = "the program carries no " + std::string(type) + " module";
        return nullptr;
    }
    void* address = dlsym(handle, function);
    if (address == nullptr) error = std::string("dlsym: no ") + function + " in the " + std::string(type) + " module";
    return address;
}

bool loadCarriedLibrary(std::string_view type, int id, std::string& error) {
    error.clear();
    // The loader matches a later DT_NEEDED entry against the SONAME of every object already loaded; a second
    // load of the same carried library would only map another copy.
    return openResourceLibrary(type, id, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE, error) != nullptr;
}

}  // namespace vel::platform
