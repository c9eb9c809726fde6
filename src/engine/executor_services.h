#pragma once

#include "engine/step_executor.h"

namespace vel {

class ISystemLauncher;

// What the executors need from the application. A member left null gets a stand-in that refuses (no
// launcher: command, open and power steps fail as the system refusing them).
struct ExecutorServices {
    ISystemLauncher* launcher = nullptr;
};

// The full table with the application's services; `defaultExecutors()` is this with none.
ExecutorTable defaultExecutors(const ExecutorServices& services);

}  // namespace vel
