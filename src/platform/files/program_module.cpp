#include "platform/files/program_module.h"

#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "platform/files/descriptor_io.h"
#include "platform/files/library_damage.h"
#include "platform/files/module_load_failure.h"
#include "platform/files/program_resources.h"
#include "platform/system/platform_error.h"

namespace vel::platform {

namespace {

// The module's bytes, read back from its memory file, or none.
std::vector<std::uint8_t> memoryFileBytes(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    if (::lseek(fd, 0, SEEK_SET) != 0 || !readAll(fd, bytes.data(), bytes.size())) return {};
    return bytes;
}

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
    // The memory file stays open for the process: the loader knows a loaded object by the path it was opened
    // by, and a later module opened through a reused descriptor number would be taken for this one.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The loader maps a library cut short as if it were whole, and the process dies by SIGBUS at the first touch
    // of the missing part, inside dlopen: such a library is found and named before.
    if (const std::optional<DamagedLibrary> damaged = firstDamagedLibrary(path)) {
        error = damagedLibraryText(*damaged);
        ::close(fd);
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), flags);
    if (handle == nullptr) {
        const char* reason = dlerror();
        // A missing library or one of the wrong version is named, so the user knows which package to mend.
        error = explainModuleLoadFailure(reason ? reason : "unknown error", memoryFileBytes(fd), path);
        ::close(fd);
    }
    return handle;
}

}  // namespace

void* loadProgramModule(std::string_view type, int id, std::string& error) {
    void* handle = openResourceLibrary(type, id, RTLD_NOW | RTLD_LOCAL, error);
    if (handle == nullptr && error.empty()) error = "the program carries no " + std::string(type) + " module";
    return handle;
}

void* programModuleFunction(void* module, std::string_view type, const char* function, std::string& error) {
    void* address = dlsym(module, function);
    if (address == nullptr) error = std::string("dlsym: no ") + function + " in the " + std::string(type) + " module";
    return address;
}

void* loadProgramModuleFunction(std::string_view type, int id, const char* function, std::string& error) {
    void* module = loadProgramModule(type, id, error);
    return module == nullptr ? nullptr : programModuleFunction(module, type, function, error);
}

bool loadCarriedLibrary(std::string_view type, int id, std::string& error) {
    error.clear();
    // The loader matches a later DT_NEEDED entry against the SONAME of every object already loaded. Another
    // memory file would be another file to it, so a second load would map a second copy: each is loaded once.
    static std::mutex mutex;
    static std::set<std::string> loaded;
    const std::string name = resourceSectionName(type, id);
    std::lock_guard lock(mutex);
    if (loaded.count(name) != 0) return true;
    if (openResourceLibrary(type, id, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE, error) == nullptr) return false;
    loaded.insert(name);
    return true;
}

}  // namespace vel::platform
