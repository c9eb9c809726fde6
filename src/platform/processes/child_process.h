#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vel::platform {

// How a child ended: its exit code, or 128 + N when signal N killed it (the shell's convention).
struct ChildExit {
    int code = 0;
};

// A process started by spawnProcess. Owning: a child that is dropped before it was waited for is handed to
// the reaper, which collects it whenever it ends, so no zombie outlives it. Not thread-safe: one owner.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Non-blocking: the exit once the child has ended (it is then reaped), else nothing.
    std::optional<ChildExit> poll();

    // Hands the child to the reaper without waiting: it keeps running and is collected when it ends.
    void abandon();

    // Forgets the child without reaping it; the caller takes over waiting for it.
    pid_t release() {
        pid_t pid = pid_;
        pid_ = -1;
        return pid;
    }

    // Sends SIGTERM to the child's process group (children are started in their own session).
    void terminate();

private:
    pid_t pid_ = -1;
};

enum class StdStreams : uint8_t {
    Null,     // stdin, stdout and stderr on /dev/null
    Inherit,  // keep the parent's three streams
};

struct SpawnOptions {
    StdStreams streams = StdStreams::Null;
    bool newSession = true;                  // own session and process group, away from our terminal
    std::vector<std::string> unsetEnv;       // variables removed from the child's environment
    std::vector<std::pair<int, int>> dupFds; // (parent fd, child fd) made available in the child
    std::string executable;                  // the file to run when argv[0] is only the name the child shows
};

// Starts argv[0] (searched on PATH when it has no slash) with argv. Every descriptor of ours is closed in
// the child except 0-2 and those in dupFds. The child gets our environment without unsetEnv and without the
// defaults the player set for its own libraries (setEnvironmentDefaults). Returns an invalid ChildProcess and sets error on failure.
ChildProcess spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error);

// "/bin/sh -c <command>" with the command as one argument, streams on /dev/null, BASH_ENV and ENV removed
// (so no start-up file of the user's runs), in its own session.
ChildProcess spawnShellCommand(const std::string& command, std::string* error);

// Runs argv to completion (for short helper programs such as xdg-open); returns its exit or nothing when it
// could not start.
std::optional<ChildExit> runToCompletion(const std::vector<std::string>& argv, std::string* error);

// Whether this process, and so every child it starts, runs as the superuser.
bool runsAsSuperuser();

}  // namespace vel::platform
