#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vel::platform {

// The dynamic loader's answer to a module that would not load, said as a user can act on it:
//   "<library> is missing" for a library the system does not have,
//   "<library> is not the version the player needs (undefined symbol <readable name>)" for a symbol that the
//     installed library lacks, the library found from `module` (the module's ELF bytes) as
//     libraryExpectedToDefine says,
//   "<library> cannot be loaded (<the loader's reason>)" for a library that is there but damaged.
// Anything else is passed on as the loader said it, with the memory file's path left out (it tells the user
// nothing). `module` may be empty; the undefined-symbol case then names no library.
std::string explainModuleLoadFailure(const std::string& loaderError, std::span<const std::uint8_t> module);

// The library among the module's needed ones that should define `symbol`: the file its version requirement
// names or, for an unversioned member of a C++ class, the needed library that defines the class's other members
// the module uses (asked of the dynamic loader); "" when neither tells, or the bytes are no ELF64 object. Every
// offset read from the bytes is checked against their size.
std::string libraryExpectedToDefine(std::span<const std::uint8_t> module, const std::string& symbol);

// A C++ symbol as source code writes it ("QQuickItem::update()"); other names come back unchanged.
std::string readableSymbol(const std::string& symbol);

}  // namespace vel::platform
