#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vel::platform {

// Reads the regular file reached from the folder `base` through `names` (sub-folders, then the file name)
// whole into `bytes`, for data that changes what the program does. No step follows a symbolic link, and each
// folder and the file itself must belong to this user or to root, so another user cannot plant a file or a
// link in a place we trust. The file must hold 1 to `maxBytes` bytes; its size is checked before anything is
// read. False with `bytes` empty otherwise.
bool readOwnedFile(const std::string& base, std::initializer_list<std::string_view> names, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>& bytes);

// The running program's own file and folder, or an empty text when the system does not say.
std::string programFilePath();
std::string programFolder();

}  // namespace vel::platform
