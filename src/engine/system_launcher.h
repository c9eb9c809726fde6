#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

// A process the launcher started. Dropping it without an exit leaves the process running; it is still
// collected when it ends, so no zombie is left behind.
class ILaunchedProcess {
public:
    virtual ~ILaunchedProcess() = default;
    // Non-blocking: the exit code once the process has ended (128 + N when signal N killed it).
    virtual std::optional<int> poll() = 0;
};

// Where the command, open and power steps start processes. The application installs the real one; tests
// put in a fake that records the command lines, so no test ever shuts a machine down.
class ISystemLauncher {
public:
    virtual ~ISystemLauncher() = default;
    // The command text through the command interpreter ("/bin/sh -c" with the text as one argument).
    virtual std::unique_ptr<ILaunchedProcess> startCommand(const std::string& command, std::string* error) = 0;
    // A program with its arguments, without a shell; argv[0] is searched on PATH.
    virtual std::unique_ptr<ILaunchedProcess> startProgram(const std::vector<std::string>& argv,
                                                           std::string* error) = 0;
    // Whether the processes it starts run as the superuser.
    virtual bool superuser() const = 0;
    // What a command's non-zero exit code says beyond the number, for the user (which signal ended it, why
    // the interpreter could not run it); empty when the number says it all.
    virtual std::string commandExitReason(const std::string& command, int code) const {
        (void)command;
        (void)code;
        return {};
    }
};

// Starts nothing and says so: the launcher of a Player that was given none.
class NoLauncher final : public ISystemLauncher {
public:
    std::unique_ptr<ILaunchedProcess> startCommand(const std::string&, std::string* error) override {
        if (error) *error = "no process launcher is installed";
        return nullptr;
    }
    std::unique_ptr<ILaunchedProcess> startProgram(const std::vector<std::string>&, std::string* error) override {
        if (error) *error = "no process launcher is installed";
        return nullptr;
    }
    bool superuser() const override { return false; }
};

// The real launcher over the system's processes (its own library, linked by the application).
std::unique_ptr<ISystemLauncher> makeSystemLauncher();

}  // namespace vel
