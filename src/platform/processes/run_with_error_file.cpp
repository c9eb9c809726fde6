/*
 * Starts a helper program with posix_spawn, its standard error going to a file, then blocks until
 * it ends and turns its wait status into one exit code.
 */
#include "platform/processes/run_with_error_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/platform_error.h"

extern char** environ;

namespace vel::platform {

std::optional<ChildExit> runWithErrorFile(const std::vector<std::string>& argv, const std::string& errorFile,
                                          std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "posix_spawn: no program given";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Runs in the child before the program is executed, so the file is created or emptied even
    // when the program then fails to start. Mode 0600 applies only to a newly created file.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::vector<char*> args;
    // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn call
    // returns.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // "tool" is looked up on PATH, "./tool" is taken as a path. Both calls return the error number
    // instead of setting errno.
    const int rc = argv[0].find('/') == std::string::npos
                       ? ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ)
                       : ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = errnoMessage("posix_spawn", rc) + " (" + argv[0] + ")";
        return std::nullopt;
    }
    int status = 0;
    // A signal handled here can interrupt the wait; retrying keeps the child from being left
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = errnoMessage("waitpid", errno);
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) return ChildExit{WEXITSTATUS(status)};
    // Follows the shell's convention: SIGKILL (9) gives 137, the same value as a helper that exits
    // with 137 itself.
    if (WIFSIGNALED(status)) return ChildExit{128 + WTERMSIG(status)};
    return ChildExit{255};
}

}  // namespace vel::platform
