#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vel::platform {

// The dynamic loader's answer to a module that would not load, said as a user can act on it:
//   "<library> is missing" for a library the system does not have,
//   "<library> is not the version the player needs (undefined symbol <readable name>)" for a symbol of the
//     module that the installed library lacks, the library found from `module` (the module's ELF bytes, found
//     at `modulePath`) as librariesExpectedToDefine says ("<a>, <b> or <c>" where several may be at fault),
//   "<library> is not the version <other> needs (undefined symbol <readable name>)" for a symbol that a library
//     the module loads needs from another,
//   "<library> cannot be loaded (<the loader's reason>)" for a library that is there but damaged, or that
//     lacks a symbol no library it needs can be told to owe.
// Anything else is passed on as the loader said it, with the memory file's path left out (it tells the user
// nothing). `module` may be empty; the undefined-symbol case then names no library.
std::string explainModuleLoadFailure(const std::string& loaderError, std::span<const std::uint8_t> module,
                                     const std::string& modulePath = {});

// The libraries among an object's needed ones (found as the loader finds them from `objectPath`) that may be
// the one that should define `symbol`: the file its version requirement names; else those that define nothing
// the object takes from its libraries (a stub or a stranger under the library's name); else, for a C++ symbol,
// those that define other members of its class or namespace that the object uses. Empty when none of these
// tells, or the bytes are no ELF64 object. Every offset read from the bytes is checked against their size.
std::vector<std::string> librariesExpectedToDefine(std::span<const std::uint8_t> object, const std::string& objectPath,
                                                   const std::string& symbol);

// A C++ symbol as source code writes it ("QQuickItem::update()"); other names come back unchanged.
std::string readableSymbol(const std::string& symbol);

}  // namespace vel::platform
