#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/processes/child_process.h"

namespace vel::platform {

// Runs argv (searched on PATH when argv[0] has no slash) to completion with its standard error written to
// errorFile (created, or emptied) and its other streams on /dev/null, so a tool can put the helper's words
// into a message of its own instead of letting them reach the user raw. Unlike spawnProcess the child keeps
// this process's signal dispositions, as any program started from a shell does: a caller that ignores
// SIGXFSZ under a file-size limit gets a helper whose over-large write fails with an error, not one killed
// with a core dump. Nothing when it could not be started, with the reason in error.
std::optional<ChildExit> runWithErrorFile(const std::vector<std::string>& argv, const std::string& errorFile,
                                          std::string& error);

}  // namespace vel::platform
