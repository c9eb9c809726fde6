#include "platform/system/platform_error.h"

#include <cstring>

namespace vel::platform {

std::string errnoMessage(const char* call, int errnum) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(call) + ": " + text;
}

}  // namespace vel::platform
