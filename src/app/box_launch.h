#pragma once

namespace vel::player {

// True when this process was started as a message-box child of the player (see platform/box_process.h).
bool isBoxMode(int argc, char** argv);

// The box mode of the player program: loads the message-box module stored in the program and runs it.
// Returns the box child's exit code (No when the module cannot be loaded; the reason goes to stderr).
int runStoredBoxModule(int argc, char** argv);

}  // namespace vel::player
