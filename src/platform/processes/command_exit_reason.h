#pragma once

#include <string>

namespace vel::platform {

// What the exit code of "/bin/sh -c <command>" says beyond the number, worded for the user, or empty when
// the number says it all. The shell answers 127 for a command it cannot run for want of a file and 126 for
// one it cannot execute, but a script whose interpreter is missing (or named with a carriage return after
// it, as in a file saved with Windows line endings) gets the same 127 as a missing command, and a program may
// answer either code itself. So the reason is worked out from the files the command names: "not found" only
// when the command's file is not there. Codes from 129 on name the signal that ended the command. Reads
// files and the environment's PATH; any thread.
std::string commandExitReason(const std::string& command, int code);

// "9, Killed": the signal's number and its description, in English whatever the locale; for a signal the C
// library has no description of, the number alone.
std::string signalText(int signal);

}  // namespace vel::platform
