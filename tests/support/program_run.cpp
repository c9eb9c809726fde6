/*
 * Starts programs for tests and looks up processes through /proc. One starter waits and collects
 * output, the other returns at once with a pid that the caller has to reap. The lookups find a
 * process's direct children by argument or by name, once or repeatedly until a timeout. A process
 * may vanish between being listed and having its files read.
 */
#include "support/program_run.h"
#include "support/wait_until.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace vel::test {

ProgramOutcome runProgramForOutput(const std::vector<std::string>& args) {
    ProgramOutcome outcome;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy made on descriptor 1 lacks
    // that flag and survives.
    if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        // Read to the end before waiting: a program that fills the pipe would block in its write
        // and not exit. The end comes once every holder of the write end has closed it, which is
        // why this process closed its own.
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return outcome;
}

pid_t startProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& variables,
                   const std::string& standardError) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    if (!standardError.empty()) {
        const int fd = ::open(standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // If exec fails the child ends with 127, so the caller gets a valid pid even for a missing
    // program. _exit skips the exit handlers and stream buffers copied from the parent, which
    // would otherwise take effect twice.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

namespace {

// The whole of a file of /proc, or nothing when its process ends amid the reading: the read then fails with
// ESRCH, which the stream buffer throws straight through an istreambuf_iterator.
std::string wholeProcFile(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The /proc folders of the processes whose parent is `parent`, as they are at the look.
std::vector<std::filesystem::path> childrenOf(pid_t parent) {
    std::vector<std::filesystem::path> children;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        // Stays -1 when the process is gone before its status is read, which matches no real
        // parent.
        pid_t parentOfEntry = -1;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) parentOfEntry = std::atoi(line.c_str() + 5);
        if (parentOfEntry == parent) children.push_back(entry.path());
    }
    return children;
}

}  // namespace

pid_t childWithArgument(pid_t parent, const std::string& argument) {
    for (const std::filesystem::path& child : childrenOf(parent)) {
        const std::string all = wholeProcFile(child / "cmdline");
        // Arguments end with a zero byte each; the first is the program.
        size_t at = all.find('\0');
        // With sh, -c and x the text is 8 bytes: at goes 2, 5, 7 and stops, as nothing follows the
        // last zero byte. Whole arguments are compared, not parts. A zombie's command line is
        // empty and matches nothing.
        while (at != std::string::npos && at + 1 < all.size()) {
            const size_t end = all.find('\0', at + 1);
            if (all.compare(at + 1, end - at - 1, argument) == 0) return std::atoi(child.filename().c_str());
            at = end;
        }
    }
    return -1;
}

// The kernel cuts comm to 15 bytes, so a longer name finds nothing.
pid_t childNamed(pid_t parent, const std::string& name) {
    for (const std::filesystem::path& child : childrenOf(parent)) {
        std::string comm;
        std::getline(std::ifstream(child / "comm"), comm);
        if (comm == name) return std::atoi(child.filename().c_str());
    }
    return -1;
}

pid_t awaitChildNamed(pid_t parent, const std::string& name, std::chrono::milliseconds timeout) {
    pid_t child = -1;
    // Each look overwrites child, so after a timeout it holds the -1 of the last one.
    waitUntil([&] { return (child = childNamed(parent, name)) > 0; }, timeout);
    return child;
}

pid_t awaitChildWithArgument(pid_t parent, const std::string& argument, std::chrono::milliseconds timeout) {
    pid_t child = -1;
    waitUntil([&] { return (child = childWithArgument(parent, argument)) > 0; }, timeout);
    return child;
}

bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    // Once the process has been reaped the file is gone, the extraction fails and the answer is
    // false.
    return static_cast<bool>(stat >> number >> name >> state) && state != "Z";
}

}  // namespace vel::test
