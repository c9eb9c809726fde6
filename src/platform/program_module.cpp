#include "platform/program_module.h"

#include <cerrno>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/platform_error.h"
#include "platform/program_resources.h"

namespace vel::platform {

void* loadProgramModuleFunction(std::string_view type, int id, const char* function, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!readProgramResource(type, id, bytes, error) || bytes.empty()) {
        if (error.empty()) error = "the program carries no " + std::string(type) + " module";
        return nullptr;
    }
    // The loader needs a file; an anonymous memory file keeps nothing on disk and goes away with us.
    const int fd = memfd_create("velmaron-module", MFD_CLOEXEC);
    if (fd < 0) {
        error = errnoMessage("memfd_create", errno);
        return nullptr;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errnoMessage("write", errno);
            ::close(fd);
            return nullptr;
        }
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the mapping keeps the contents alive
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = std::string("dlopen: ") + (reason ? reason : "unknown error");
        return nullptr;
    }
    void* address = dlsym(handle, function);
    if (address == nullptr) error = std::string("dlsym: no ") + function + " in the " + std::string(type) + " module";
    return address;
}

}  // namespace vel::platform
