#pragma once

#include <string>
#include <string_view>

#include "foundation/logger.h"
#include "platform/processes/box_process.h"

namespace vel::player {

// The caption of every box the player shows.
inline constexpr const char* kProductWord = "Velmaron";

// Logs the text at the level and writes it to standard error as one line, then shows it in a box with the
// icon unless the player is headless without --verbose. Blocks until the box is closed.
void report(const std::string& text, platform::BoxIcon icon, LogLevel level);

// Closes the box that report() or showPlainBox() shows now, and keeps every later one from showing (their text
// is still logged and written to standard error): a termination signal ends the player at once, whichever box
// it was waiting for. Any thread.
void closeReportBoxes();

// The macro's name between double quotes; every report about the macro begins with it.
std::string quoted(std::string_view name);

// A box shown whatever the switches say, and not logged (the template and unreadable-macro boxes); its text
// goes to standard error as well.
void showPlainBox(const std::string& text, platform::BoxIcon icon);

}  // namespace vel::player
