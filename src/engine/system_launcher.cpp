// The launcher that starts real processes: a thin layer over the platform's child processes.
#include "engine/system_launcher.h"

#include "platform/processes/child_process.h"
#include "platform/processes/command_exit_reason.h"

namespace vel {

namespace {

class LaunchedChild final : public ILaunchedProcess {
public:
    explicit LaunchedChild(platform::ChildProcess child) : child_(std::move(child)) {}
    // A child still running is handed to the reaper by ChildProcess itself.
    ~LaunchedChild() override = default;

    std::optional<int> poll() override {
        std::optional<platform::ChildExit> exit = child_.poll();
        if (!exit) return std::nullopt;
        return exit->code;
    }

private:
    platform::ChildProcess child_;
};

std::unique_ptr<ILaunchedProcess> wrap(platform::ChildProcess child) {
    if (!child.valid()) return nullptr;
    return std::make_unique<LaunchedChild>(std::move(child));
}

class SystemLauncher final : public ISystemLauncher {
public:
    std::unique_ptr<ILaunchedProcess> startCommand(const std::string& command, std::string* error) override {
        return wrap(platform::spawnShellCommand(command, error));
    }
    std::unique_ptr<ILaunchedProcess> startProgram(const std::vector<std::string>& argv, std::string* error) override {
        if (argv.empty()) {
            if (error) *error = "no program to start";
            return nullptr;
        }
        // Same hygiene as the shell commands: no terminal, no inherited streams, a session of its own.
        platform::SpawnOptions options;
        options.unsetEnv = {"BASH_ENV", "ENV"};
        return wrap(platform::spawnProcess(argv, options, error));
    }
    bool superuser() const override { return platform::runsAsSuperuser(); }
    std::string commandExitReason(const std::string& command, int code) const override {
        return platform::commandExitReason(command, code);
    }
};

}  // namespace

std::unique_ptr<ISystemLauncher> makeSystemLauncher() { return std::make_unique<SystemLauncher>(); }

}  // namespace vel
