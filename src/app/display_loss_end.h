#pragma once

#include <string>

namespace vel::player {

// Arms the player's end for a display that goes away: the run counts as ended with an error, reported as a
// failed run's last line ("<name>" stopped: the display went away) to the log and to standard error, with
// no box (there is no display to show one on), and the player exits with the code of a failed run. Nothing
// is released on the way out: the keys and buttons the run held were the dead server's. Call again once the
// macro's name is known. Any thread.
void endWithTheDisplay(const std::string& macroName);

// The reason of that last line.
inline constexpr const char* kDisplayWentAway = "the display went away";

}  // namespace vel::player
