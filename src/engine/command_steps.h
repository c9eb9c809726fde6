#pragma once

#include <string>
#include <vector>

#include "engine/step_executor.h"

namespace vel {

class ISystemLauncher;

// runcommand, openpath, systempower, all starting their processes through `launcher` (never null).
void addCommandExecutors(ExecutorTable& table, ISystemLauncher* launcher);

// The program and arguments that open `path` ("open") or start it elevated ("runas"); empty when the path
// cannot be handed over safely (nothing to open, or a relative path when the current folder is unknown).
std::vector<std::string> openCommandLine(const std::string& path, bool admin);

// Whose service manager keeps the timer of a delayed restart or shut-down. An ordinary desktop user may
// power the machine off but not create system units, so their own manager keeps it; the superuser usually
// has no manager of their own, so the system's does.
enum class PowerTimerOwner { User, System };

// The command line that restarts or shuts the machine down after `delaySeconds`, to the second; "force"
// does not wait for other programs' inhibitor locks. It returns once the action is under way or scheduled,
// with a non-zero exit code when the system refused.
std::vector<std::string> powerCommandLine(bool restart, bool force, int32_t delaySeconds, PowerTimerOwner owner);

}  // namespace vel
