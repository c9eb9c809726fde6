#pragma once

namespace vel::player {

// Shows the box the parent asked for and returns the child's exit code (Yes/Ok 0, No 1). Closes with No when
// the parent ends or the window manager's close button is used.
int runBoxMode(int argc, char** argv);

}  // namespace vel::player
