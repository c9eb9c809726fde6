/*
 * Enters the kernel with the syscall instruction itself, so the program can run with no C library
 * behind it. The wrappers in the bare namespace turn pointers into integers and pass everything
 * through call(), which keeps no state and sets no errno: a failure is only the negative value
 * handed back. The C-named functions at the end give shared code the few symbols it links against,
 * with open, read and close taking the same path and the memory functions working byte by byte.
 */
#include "platform/guardian_watch/bare_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>

#if !defined(__x86_64__)
#error "the guardian's watch speaks the x86-64 system call convention"
#endif

namespace vel::platform::bare {

namespace {

long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    long result;
    // The fourth to sixth arguments have no constraint letter of their own, so register variables
    // pin them to r10, r8 and r9.
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    // The instruction overwrites rcx and r11. The memory clobber is needed because the kernel
    // reads and writes buffers the compiler sees only as integers.
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
}

long address(const void* pointer) { return reinterpret_cast<long>(pointer); }

}  // namespace

long read(int fd, void* buffer, size_t size) { return call(SYS_read, fd, address(buffer), static_cast<long>(size)); }

long write(int fd, const void* buffer, size_t size) {
    return call(SYS_write, fd, address(buffer), static_cast<long>(size));
}

long close(int fd) { return call(SYS_close, fd); }

long poll(void* fds, unsigned count, int timeoutMs) { return call(SYS_poll, address(fds), count, timeoutMs); }

void* mapShared(int fd, size_t size) {
    const long at = call(SYS_mmap, 0, static_cast<long>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Errors come back as -4095 to -1, a range no page-aligned address falls in: -13 gives null.
    return at < 0 && at > -4096 ? nullptr : reinterpret_cast<void*>(at);
}

long setName(const char* name) { return call(SYS_prctl, PR_SET_NAME, address(name)); }

long refuseCoreDumps() {
    const rlimit none{0, 0};
    // The hard limit is zero too, so an unprivileged process cannot raise it again. Only the
    // result of the prctl below is returned.
    call(SYS_prlimit64, 0, RLIMIT_CORE, address(&none), 0);
    return call(SYS_prctl, PR_SET_DUMPABLE, 0);
}

long ignoreBrokenPipes() {
    // The kernel's own sigaction: handler, flags, restorer, mask. Ignoring needs no restorer.
    struct {
        unsigned long handler;
        unsigned long flags;
        unsigned long restorer;
        unsigned long mask;
    } action{reinterpret_cast<unsigned long>(SIG_IGN), 0, 0, 0};
    // The last argument is the size of the kernel's signal set, 8 bytes here; the kernel refuses
    // another size.
    return call(SYS_rt_sigaction, SIGPIPE, address(&action), 0, sizeof action.mask);
}

long closeOnExecute(int fd) { return call(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC); }

long parentId() { return call(SYS_getppid); }

int64_t steadyNowNs() {
    timespec now{};
    call(SYS_clock_gettime, CLOCK_MONOTONIC, address(&now));
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long executeFile(int fd, char* const* argv, char* const* envp) {
    // With AT_EMPTY_PATH the empty path means the file behind fd itself, so no name is looked up.
    return call(SYS_execveat, fd, address(""), address(argv), address(envp), AT_EMPTY_PATH);
}

void exitNow(int code) {
    for (;;) call(SYS_exit_group, code);
}

}  // namespace vel::platform::bare

// What the compiler and the shared code (hotkey_thread_signs.cpp) expect of a C library. The loops must stay
// loops: the compiler is told not to turn them back into calls of themselves (-fno-builtin, -ffreestanding).
extern "C" {

void* memset(void* to, int value, size_t size) {
    auto* bytes = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
    return to;
}

void* memcpy(void* to, const void* from, size_t size) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < size; ++i) out[i] = in[i];
    return to;
}

void* memmove(void* to, const void* from, size_t size) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    if (out < in) {
        for (size_t i = 0; i < size; ++i) out[i] = in[i];
    } else {
        // Going backwards keeps overlapping bytes intact: moving bytes 0-3 to 1-4 copies byte 3
        // first, before it is overwritten.
        for (size_t i = size; i > 0; --i) out[i - 1] = in[i - 1];
    }
    return to;
}

int memcmp(const void* left, const void* right, size_t size) {
    const auto* a = static_cast<const unsigned char*>(left);
    const auto* b = static_cast<const unsigned char*>(right);
    for (size_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int open(const char* path, int flags, ...) {
    // The mode argument is not read and zero is passed, so this suits opening existing files.
    // Callers must test for a negative result, which carries the error number.
    return static_cast<int>(vel::platform::bare::call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags, 0));
}

ssize_t read(int fd, void* buffer, size_t size) { return vel::platform::bare::read(fd, buffer, size); }

int close(int fd) { return static_cast<int>(vel::platform::bare::close(fd)); }

}  // extern "C"
