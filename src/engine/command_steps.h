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

// The command line that restarts or shuts the machine down after `delaySeconds`.
std::vector<std::string> powerCommandLine(bool restart, bool force, int32_t delaySeconds);

}  // namespace vel
