#pragma once

#include <string>

namespace vel::platform {

// "<call>: <strerror(errno)>" for a failed system call, so every error names the call that failed.
std::string errnoMessage(const char* call, int errnum);

}  // namespace vel::platform
