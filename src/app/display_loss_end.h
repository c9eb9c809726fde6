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
// The reason of the line of a player that left a press of its hot keys unanswered too long (stopped by a
// signal or a debugger, or hung), so that its guardian freed the desktop's keyboard by cutting the hot-key
// connection: the player ends as stopped (exit code 0) once it goes on.
inline constexpr const char* kHotkeysTakenBack =
    "it did not answer its hot key in time, so the keyboard was given back to the desktop";

}  // namespace vel::player
