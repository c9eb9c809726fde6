#pragma once

namespace vel::player {

// The four switches of the player's command line. Each is on when any argument after the program name equals
// it, ignoring ASCII case ("--SILENT" counts, "--silent=1" and "-silent" do not); other arguments are ignored.
struct Switches {
    bool silent = false;
    bool controls = false;
    bool run = false;
    bool verbose = false;
};

Switches parseSwitches(int argc, const char* const* argv);

}  // namespace vel::player
