#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vel::test {

// A box child started with VELMARON_BOX_GEOMETRY=FILE writes the screen centre of each of its buttons
// there ("ok 640 412", one line each) once it is up. The centre of the button with this role, or nothing
// when none appeared within `patience`.
std::optional<std::pair<int, int>> waitForBoxButton(const std::filesystem::path& geometryFile, const std::string& role,
                                                    std::chrono::milliseconds patience);

}  // namespace vel::test
