#pragma once

// The real player, sealed with a macro and started the way a user starts it, for the benchmarks that time it.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vel::bench {

// Seals the macro document into a copy of the player in dir with the given seal tool and player program (a
// benchmark that times another build passes that build's pair); an empty path when sealing failed.
inline std::filesystem::path sealPlayer(const std::filesystem::path& dir, const std::string& document,
                                        const std::filesystem::path& sealTool,
                                        const std::filesystem::path& playerProgram) {
    {
        std::ofstream(dir / "macro.json") << document;
    }
    const std::filesystem::path player = dir / "player";
    // Passed as separate arguments, not through a shell: the paths may come from the environment.
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDOUT_FILENO);
        const std::string documentPath = (dir / "macro.json").string();
        execl(sealTool.c_str(), sealTool.c_str(), "--player", playerProgram.c_str(), "--document",
              documentPath.c_str(), "--output", player.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {};
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? player : std::filesystem::path();
}

// Seals the macro document into a copy of this build's player in dir; an empty path when sealing failed.
// VEL_BENCH_PLAYER names another build's player, for a comparison in the same runs.
inline std::filesystem::path sealPlayer(const std::filesystem::path& dir, const std::string& document) {
    const char* other = std::getenv("VEL_BENCH_PLAYER");
    return sealPlayer(dir, document, VEL_SEAL_TOOL, other != nullptr ? other : VEL_PLAYER);
}

// Starts the player with these arguments and further environment entries ("NAME=value"), its output thrown
// away.
inline pid_t startPlayer(const std::filesystem::path& player, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    std::vector<char*> argv{const_cast<char*>(player.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execv(player.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace vel::bench
