#pragma once

#include <string>

namespace vel::player {

// Exit codes of the player program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoMacro = 2;
inline constexpr int kExitCannotStart = 3;
inline constexpr int kExitRunFailed = 4;

// Reads the macro document, takes the hot keys, plays the macro and shuts everything down in order; returns
// the program's exit code. Runs on the main thread.
int runEmbeddedMacro(std::string documentText, bool silent, bool controls, bool run, bool verbose);

class DisplaySetUp;
// The same with the X connections already on their way (the program starts them before it reads its macro).
int runEmbeddedMacro(DisplaySetUp& display, std::string documentText, bool silent, bool controls, bool run,
                     bool verbose);

}  // namespace vel::player
