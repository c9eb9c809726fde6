#pragma once

#include <cstddef>
#include <cstdint>

// The system calls of the guardian's watch, a program that links no library (not even the C library, whose start
// alone would cost the player's first steps more than the whole watch): each is the kernel's call itself, and
// returns what the kernel returns, a negative errno on failure.
namespace vel::platform::bare {

long read(int fd, void* buffer, size_t size);
long write(int fd, const void* buffer, size_t size);
long close(int fd);
long poll(void* fds, unsigned count, int timeoutMs);
void* mapShared(int fd, size_t size);  // null when refused
long setName(const char* name);        // the short name in the process list
long refuseCoreDumps();                // neither dumped nor open to other processes of the user
long ignoreBrokenPipes();
long closeOnExecute(int fd);
long parentId();
int64_t steadyNowNs();                 // the clock steadyNowNs() reads in the player (steady_now.h)
long executeFile(int fd, char* const* argv, char* const* envp);  // returns only on failure
[[noreturn]] void exitNow(int code);

constexpr long kInterrupted = -4;  // -EINTR

}  // namespace vel::platform::bare
