#pragma once

namespace vel::player {

// The display's loss as the box child's program watches it (platform::prepareBoxForTheDisplaysLoss, before the
// box starts): the program holds the one copy of that state, and the box module only asks and ends through it.
struct BoxDisplayLoss {
    bool (*gone)();  // whether the display went away
    void (*end)();   // ends the child at once, quietly, with its "not shown" code; does not return
};

// Shows the box the parent asked for and returns the child's exit code (Yes/Ok 0, No 1). Closes with No when
// the parent ends or the window manager's close button is used.
int runBoxMode(int argc, char** argv, const BoxDisplayLoss& loss);

}  // namespace vel::player
