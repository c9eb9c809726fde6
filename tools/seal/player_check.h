#pragma once

#include <string>

namespace vel::seal {

// Whether the file at path is a player program this tool can seal a macro into: a regular file that is an
// ELF program carrying the mark of a player built with this tool's sealing settings (player_mark.h). A
// sealed player is one too, so a macro can be sealed again over another. False with a message that names the
// file and says what it is instead, so the user never sees objcopy's or the ELF reader's words for it.
bool checkPlayer(const std::string& path, std::string& error);

}  // namespace vel::seal
