#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logger.h"

namespace vel {

// The user's folder for local application state: $XDG_STATE_HOME, else ~/.local/state. Relative values are
// ignored, as the XDG rules ask. Empty when neither can be found; callers then skip what needs the folder
// rather than fall back to the working directory.
std::filesystem::path localAppDataFolder();

// <local app data>/Velmaron/logs, where log files are written; empty without a local app data folder.
std::filesystem::path logFolder();

// The folders pruneLogs clears, in order: the log folder and the older nested <local app data>/Velmaron/Velmaron/logs.
// Empty without a local app data folder.
std::vector<std::filesystem::path> logFolders();

// A sink appending to "<logFolder>/<applicationName>-YYYYMMDD.log" (the local date now; a process running past
// midnight keeps its first file), mode 0600, one line per call:
// "YYYY-MM-DD hh:mm:ss.mmm [LEVEL] message". Copies share the file and a lock, so lines from several threads
// never mix. Empty when file logging is off ("--log" in logArguments at the first call, or a non-zero
// diagnosticsFlags), when the name is not a plain file name, or when the folder or file cannot be made.
LogSink makeFileSink(const std::string& applicationName);

// Deletes the regular "*.log" files (extension exactly ".log") directly inside each of logFolders, then each
// folder when it is left empty. Never follows a symbolic link below the local app data folder, and does nothing
// when that folder is unknown. Reports nothing; whatever it cannot delete stays.
void pruneLogs();

}  // namespace vel
