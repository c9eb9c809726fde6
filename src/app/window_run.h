#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/window_host.h"

namespace vel::player {

// The window hooks that reach the desktop: its work area, the program's icon and the capture mask.
WindowRunHooks platformWindowHooks();

// Loads the window module, shows the player window and runs it until it is closed. While the event loop
// runs, `closeWindow` (guarded by `closeWindowMutex`) closes it from any thread, as the termination signals
// need. False with the reason when the window could not be had.
bool showPlayerWindow(Player& player, const WindowRunSetUp& setUp, WindowRunHooks hooks,
                      std::function<void()>& closeWindow, std::mutex& closeWindowMutex, RunOutcome& outcome,
                      std::string& error);

}  // namespace vel::player
