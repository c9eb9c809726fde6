#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/processes/child_process.h"

namespace vel::platform {

// What a helper program run to completion left: how it ended and what it wrote to its standard error.
struct CapturedRun {
    ChildExit exit;
    std::string errors;  // its standard error; only the last 64 KiB when it wrote more
};

// Runs argv (searched on PATH when argv[0] has no slash) to completion with its standard error read through a
// pipe and its other streams on /dev/null, so a tool can put the helper's words into a message of its own
// instead of letting them reach the user raw, and so they are not lost when the disk the helper writes to is
// the one that is full. The helper is bound to this process: it is killed when this process ends by any means
// (SIGKILL included), so a tool killed outright does not leave it writing a large file on for no one, and it
// is ended with SIGTERM once a stop is noted (see interruption_note.h), so a tool told to stop need not wait
// for a long copy to finish. Unlike spawnProcess the child keeps this process's signal dispositions, as any
// program started from a shell does: a caller that ignores SIGXFSZ under a file-size limit gets a helper whose
// over-large write fails with an error, not one killed with a core dump. Call from the main thread of a
// single-threaded tool (the binding follows the thread that starts the child). Nothing when it could not be
// started, with the reason in error.
std::optional<CapturedRun> runCapturingErrors(const std::vector<std::string>& argv, std::string& error);

}  // namespace vel::platform
