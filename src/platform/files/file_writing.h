#pragma once

#include <string>
#include <string_view>

namespace vel::platform {

// Writes bytes as the whole contents of the file at path (created with mode 0600, or emptied). False with the
// reason in error, in words a user can act on where the system refused for lack of room: a full disk, a used
// up quota, a file-size limit (which fails the write only where SIGXFSZ is ignored; see
// failWritesPastTheFileSizeLimit).
bool writeFileBytes(const std::string& path, std::string_view bytes, std::string& error);

// Why a file of about `bytes` bytes cannot be written at path: it would be larger than this process's
// file-size limit, or the file system there has less room left. Empty when neither explains it. For helpers
// whose own words name no cause or a wrong one (objcopy says "No space left on device" when it meets a
// file-size limit) and that remove what they wrote when they fail.
std::string lackOfRoomFor(const std::string& path, unsigned long long bytes);

}  // namespace vel::platform
