// Steps that start processes: a shell command, opening a file or address, restarting or shutting down.
#include "engine/command_steps.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/system_launcher.h"
#include "engine/wait_slices.h"
#include "foundation/logger.h"
#include "foundation/timing.h"

namespace vel {

namespace {

// pkexec's exit code when the user dismissed the authentication prompt.
constexpr int kElevationDeclinedExit = 126;
// How long an open waits for its opener to report. Some openers stay in the foreground while the file is
// open (xdg-open without a desktop environment runs the handler itself), and pkexec waits for the user
// to answer its prompt; past this the opener counts as started and is left to run.
constexpr int64_t kOpenSettleNs = 10'000'000'000;
constexpr int64_t kElevationAnswerNs = 120'000'000'000;
constexpr int64_t kPollUs = engine::kWaitSliceMs * 1000;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "scheme:rest" with a scheme of two or more characters, such as https: or mailto:.
bool looksLikeUrl(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || !isLetter(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The path made absolute, so that no argument can be taken for an option; empty when that fails.
std::string absolutePath(const std::string& path) {
    if (path.empty()) return {};
    if (path[0] == '/') return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error || absolute.empty() || absolute.native()[0] != '/') return {};
    return absolute.native();
}

std::string joined(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
    return line;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The step's own message says what failed; the launcher's detail (which call, which errno) is logged
// beside it for whoever reads the log.
void logLaunchError(const std::string& what, const std::string& error) {
    log(LogLevel::Info, "Could not start " + what + ": " + (error.empty() ? "no reason given" : error));
}

// What a command failure that does not end the run by itself does: jump, end the run, or go on.
bool onCommandFailure(Player& player, RunState& run, const RecordedEvent& step, const std::string& failure) {
    if (!step.target.empty()) {
        log(LogLevel::Info, failure + " - jumping to \"" + step.target + "\"");
        return player.jumpToLabel(run, step.target);
    }
    if (step.abort) return player.fail(failure);
    return true;
}

// How waiting for a started process ended: its exit code, or none when the time ran out first.
struct ProcessAnswer {
    bool stopped = false;  // the run was stopped meanwhile
    std::optional<int> code;
};

// Waits for the process to end, until the run stops or the steady clock reaches `giveUpNs`.
ProcessAnswer awaitExit(const Player& player, ILaunchedProcess& process, int64_t giveUpNs) {
    while (true) {
        if (std::optional<int> code = process.poll()) return {false, code};
        if (!player.running.load()) return {true, std::nullopt};
        if (steadyNowNs() >= giveUpNs) return {};
        preciseSleep(kPollUs);
    }
}

bool runCommandStep(Player& player, RunState& run, const RecordedEvent& step, ISystemLauncher& launcher) {
    const std::string command = player.expandVariables(step.cmd);
    std::string error;
    std::unique_ptr<ILaunchedProcess> process = launcher.startCommand(command, &error);
    if (process == nullptr) {
        logLaunchError("the command interpreter", error);
        return player.fail("run: the system could not start " + quoted(command));
    }
    if (!step.wait) return true;  // dropped, it runs on and is collected when it ends

    // Wall time on purpose: a command's own run time has nothing to do with the macro's speed or pauses.
    const int64_t giveUpNs =
        step.timeout > 0 ? steadyNowNs() + int64_t{step.timeout} * engine::kNsPerMs : INT64_MAX;
    const ProcessAnswer answer = awaitExit(player, *process, giveUpNs);
    if (answer.stopped) return false;
    if (!answer.code) {
        return onCommandFailure(player, run, step,
                                "run: " + quoted(command) + " did not finish within " + std::to_string(step.timeout) +
                                    " ms (it is still running)");
    }
    if (*answer.code == 0) return true;
    // The bare number would leave the user guessing: 127 alone reads as a typing error even when the file is
    // there and its interpreter is not.
    const std::string reason = launcher.commandExitReason(command, *answer.code);
    return onCommandFailure(player, run, step,
                            "run: " + quoted(command) + " exited with code " +
                                std::to_string(static_cast<uint32_t>(*answer.code)) +
                                (reason.empty() ? "" : ": " + reason));
}

bool openPathStep(Player& player, const RecordedEvent& step, ISystemLauncher& launcher) {
    const std::string path = player.expandVariables(step.cmd);
    const std::string couldNotOpen = "open: the system could not open " + quoted(path);
    const std::vector<std::string> argv = openCommandLine(path, step.admin);
    if (argv.empty()) return player.fail(couldNotOpen);
    std::string error;
    std::unique_ptr<ILaunchedProcess> opener = launcher.startProgram(argv, &error);
    if (opener == nullptr) {
        logLaunchError(argv[0], error);
        return player.fail(couldNotOpen);
    }

    const ProcessAnswer answer =
        awaitExit(player, *opener, steadyNowNs() + (step.admin ? kElevationAnswerNs : kOpenSettleNs));
    if (answer.stopped) return false;
    if (!answer.code || *answer.code == 0) return true;  // no answer: still busy with what it opened; it runs on
    if (step.admin && *answer.code == kElevationDeclinedExit)
        return player.fail("open: the elevation prompt was declined for " + quoted(path));
    return player.fail(couldNotOpen);
}

bool systemPowerStep(Player& player, const RecordedEvent& step, ISystemLauncher& launcher) {
    const PowerTimerOwner owner = launcher.superuser() ? PowerTimerOwner::System : PowerTimerOwner::User;
    const std::vector<std::string> argv = powerCommandLine(step.restart, step.force, step.delay, owner);
    log(LogLevel::Info, "Power: " + joined(argv));
    const std::string refused =
        std::string(step.restart ? "restart_pc" : "shutdown_pc") + ": the system refused to schedule it";
    std::string error;
    std::unique_ptr<ILaunchedProcess> scheduler = launcher.startProgram(argv, &error);
    if (scheduler == nullptr) {
        logLaunchError(argv[0], error);
        return player.fail(refused);
    }
    // The command only schedules (or, without a delay, asks for the action at once); the run goes on while
    // the system counts down. Waiting for its answer tells a refusal (no right to power off, no service
    // manager) from success. It can take a while when the system asks the user for a password.
    const ProcessAnswer answer = awaitExit(player, *scheduler, steadyNowNs() + kElevationAnswerNs);
    if (answer.stopped) return false;
    if (!answer.code || *answer.code == 0) return true;  // no answer yet: it runs on
    log(LogLevel::Info, argv[0] + " exited with code " + std::to_string(*answer.code));
    return player.fail(refused);
}

}  // namespace

std::vector<std::string> openCommandLine(const std::string& path, bool admin) {
    if (admin) {
        // Elevation starts a program; an address has no program to elevate.
        std::string program = looksLikeUrl(path) ? std::string() : absolutePath(path);
        if (program.empty()) return {};
        return {"pkexec", program};
    }
    std::string target = looksLikeUrl(path) ? path : absolutePath(path);
    if (target.empty()) return {};
    return {"xdg-open", target};
}

std::vector<std::string> powerCommandLine(bool restart, bool force, int32_t delaySeconds, PowerTimerOwner owner) {
    std::vector<std::string> action{"systemctl", restart ? "reboot" : "poweroff"};
    // Overrides other programs' inhibitor locks, but still shuts down cleanly (never --force).
    if (force) action.push_back("--check-inhibitors=no");
    if (delaySeconds <= 0) return action;
    // The shutdown command counts in whole minutes; a transient timer fires to the second. Timers default
    // to an accuracy of a minute, so the accuracy is asked for explicitly.
    std::vector<std::string> argv{"systemd-run"};
    if (owner == PowerTimerOwner::User) argv.push_back("--user");
    argv.insert(argv.end(), {"--quiet", "--collect", "--on-active=" + std::to_string(delaySeconds) + "s",
                             "--timer-property=AccuracySec=1s"});
    argv.insert(argv.end(), action.begin(), action.end());
    return argv;
}

void addCommandExecutors(ExecutorTable& table, ISystemLauncher* launcher) {
    table.set(EventType::RunCommand, [launcher](Player& player, RunState& run, const RecordedEvent& step) {
        return runCommandStep(player, run, step, *launcher);
    });
    table.set(EventType::OpenPath, [launcher](Player& player, RunState&, const RecordedEvent& step) {
        return openPathStep(player, step, *launcher);
    });
    table.set(EventType::SystemPower, [launcher](Player& player, RunState&, const RecordedEvent& step) {
        return systemPowerStep(player, step, *launcher);
    });
}

}  // namespace vel
