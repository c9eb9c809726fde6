// Preloaded into velmaron-seal by its tests: sends the tool the signal VEL_STOP_SIGNAL as it flushes to the
// disk a file named VEL_STOP_AT_SYNC_OF. That falls after objcopy has ended and before the rename, the moment
// in which a user's Ctrl+C must still keep the old files; no sleep or timing could place it there every time.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    const char* name = std::getenv("VEL_STOP_AT_SYNC_OF");
    const char* wanted = std::getenv("VEL_STOP_SIGNAL");
    // Only the tool: objcopy and the shell inherit the preload too.
    if (name != nullptr && wanted != nullptr && std::string_view(program_invocation_short_name) == "velmaron-seal") {
        char path[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
        const std::string_view file(path, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (file.ends_with("/" + std::string(name))) {
            int signal = 0;
            std::from_chars(wanted, wanted + std::strlen(wanted), signal);
            ::raise(signal);
        }
    }
    return real(fd);
}
