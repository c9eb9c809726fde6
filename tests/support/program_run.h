#pragma once

#include <string>
#include <vector>

namespace vel::test {

struct ProgramOutcome {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string out;    // its standard output
};

// Runs a program (found on PATH when the name has no slash) without a shell, with this process's
// environment, and collects its standard output.
ProgramOutcome runProgramForOutput(const std::vector<std::string>& args);

}  // namespace vel::test
