#pragma once

#include <string>

namespace vel::seal {

// Whether the text of the file at path is a macro the player can open. The verdict is the player's own
// document reader's, so the tool seals exactly what the player would play; the message, when it refuses,
// names what the document lacks ("format", "recording", its "events") rather than the reader's first
// complaint alone, which for a document that is no macro at all would speak of a newer version. False with
// that message in error.
bool checkMacroDocument(const std::string& path, const std::string& text, std::string& error);

}  // namespace vel::seal
