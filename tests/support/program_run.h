#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vel::test {

struct ProgramOutcome {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string out;    // its standard output
};

// Runs a program (found on PATH when the name has no slash) without a shell, with this process's
// environment, and collects its standard output.
ProgramOutcome runProgramForOutput(const std::vector<std::string>& args);

// Starts a program (args[0], a path) in the background with these variables added to this process's
// environment and, when `standardError` is given, its standard error written to that file. Its pid, or -1.
pid_t startProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& variables,
                   const std::string& standardError = "");

// The child of `parent` whose command line has this argument (after the program's name), or -1. Read from
// /proc: a child started by exec shows its own command line once it runs.
pid_t childWithArgument(pid_t parent, const std::string& argument);
// The same, waited for up to `timeout`: a child the parent starts on a thread of its own (the guardian) may come
// a moment after what the caller saw the parent do.
pid_t awaitChildWithArgument(pid_t parent, const std::string& argument,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The child of `parent` that calls itself `name` (/proc/PID/comm: a forked child names itself there, as its
// command line is its parent's), or -1; and the same waited for up to `timeout`.
pid_t childNamed(pid_t parent, const std::string& name);
pid_t awaitChildNamed(pid_t parent, const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True while the process exists and has not ended (an ended child stays a zombie until it is waited for).
bool processRuns(pid_t pid);

}  // namespace vel::test
