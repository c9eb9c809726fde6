/*
 * Starts children with posix_spawn and arranges for them to be waited for, so that none stays a
 * zombie. spawnProcess sets up descriptors, signals, arguments and environment and returns a
 * ChildProcess that owns the pid. The owner polls it, releases it or drops it, and a dropped pid
 * passes to the Reaper's thread. Whoever collects a child must forget its pid at once, because the
 * system may give that number to another process.
 */
#include "platform/processes/child_process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/processes/environment_defaults.h"
#include "platform/system/platform_error.h"

extern char** environ;

namespace vel::platform {

namespace {

// Exit code 3 gives 3 and death by SIGTERM (15) gives 143; a status that is neither an exit nor a
// signal death gives 255.
ChildExit exitOf(int status) {
    if (WIFEXITED(status)) return {WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {128 + WTERMSIG(status)};
    return {255};
}

// Collects abandoned children on one background thread. A blocking waitpid per child would need a thread per
// child; polling the short list every 100 ms keeps it to one thread for the whole process.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }

    // The thread starts with the first abandoned child, so a process that abandons none never has
    // it. The new thread blocks on the mutex until this call lets go of it.
    void adopt(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.push_back(pid);
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        wake_.notify_one();
    }

    // quit_ is set under the lock so that the loop cannot miss it between its test and its wait.
    // Children still running are not waited for, so they do not delay the end of the process.
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            for (size_t i = 0; i < pids_.size();) {
                // Must not block: the mutex is held here, and adopt would stall behind it.
                pid_t r = waitpid(pids_[i], nullptr, WNOHANG);
                // ECHILD means the child was already collected elsewhere, so it leaves the list
                // too. The last pid takes the freed place and i stays, so the moved one is tested
                // next.
                if (r == pids_[i] || (r < 0 && errno == ECHILD)) {
                    pids_[i] = pids_.back();
                    pids_.pop_back();
                } else {
                    ++i;
                }
            }
            // With children left, any wake-up just starts another round, so that wait needs no
            // condition.
            if (pids_.empty())
                wake_.wait(lock, [this] { return quit_ || !pids_.empty(); });
            else
                wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<pid_t> pids_;
    std::thread thread_;
    bool quit_ = false;
};

// The "=" must follow directly: the name ENV matches "ENV=x" but not "ENVIRONMENT=x". The size
// test comes first so that the index stays inside the entry.
bool namesVariable(std::string_view entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// Environment of the parent without the named variables, nor the defaults the player set for itself.
std::vector<char*> environmentWithout(const std::vector<std::string>& unset) {
    // Holds pointers into the live environment, not copies, so the environment must not change
    // until the spawn has returned.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto named = [entry](const std::string& name) { return namesVariable(entry, name); };
        if (std::none_of(unset.begin(), unset.end(), named) &&
            std::none_of(environmentDefaultsAdded().begin(), environmentDefaultsAdded().end(), named))
            env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

}  // namespace

// Dropping a child does not stop it; call terminate first where it should end.
ChildProcess::~ChildProcess() { abandon(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must go to the reaper before its pid is overwritten, or nobody
        // would collect it.
        abandon();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

// The exit is reported once. Later calls return nothing, just as for a running child; valid()
// tells the two apart.
std::optional<ChildExit> ChildProcess::poll() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return exitOf(status);
    }
    if (r < 0 && errno == ECHILD) {  // someone else reaped it; its status is lost
        pid_ = -1;
        return ChildExit{255};
    }
    return std::nullopt;
}

void ChildProcess::abandon() {
    if (pid_ > 0) Reaper::instance().adopt(pid_);
    pid_ = -1;
}

void ChildProcess::terminate() {
    if (pid_ > 0) {
        // A negative pid addresses the whole group. Without a group of that number, as when
        // newSession was false, the signal goes to the child alone. The pid is kept, since the
        // child still has to be collected.
        if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
    }
}

ChildProcess spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "posix_spawn: no program given";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // Starts at 2 so that the three standard streams survive the closing of higher descriptors
    // below.
    int maxKept = 2;
    if (options.streams == StdStreams::Null) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    for (const auto& [from, to] : options.dupFds)
        if (to > maxKept) maxKept = to;
    // The child's descriptors are put in place one after the other: one given from a number another goes to
    // would be overwritten on the way, so it is given from a copy above them all.
    std::vector<int> raised;
    // Example: for {5, 3} and {3, 4}, maxKept is 4. The first step overwrites 3, so the second
    // pair is given from a copy numbered 5 or higher. A pair with equal numbers needs no copy, and
    // its dup2 only clears close-on-exec.
    for (const auto& [from, to] : options.dupFds) {
        int source = from;
        if (from <= maxKept && from != to) {
            source = fcntl(from, F_DUPFD_CLOEXEC, maxKept + 1);
            if (source < 0) source = from;
            else raised.push_back(source);
        }
        posix_spawn_file_actions_adddup2(&actions, source, to);
    }
    // Nothing else of ours leaks into the child: descriptors above the ones it is given are closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, maxKept + 1);

    // Blocked and ignored signals would otherwise carry over into the new program, which could
    // then be deaf to SIGTERM.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env = environmentWithout(options.unsetEnv);

    pid_t pid = -1;
    // An explicit executable wins, and argv[0] is then only the name shown. Otherwise a bare name
    // such as "xdg-open" is searched on PATH, and one with a slash, such as "/bin/sh", is used as
    // it stands.
    int rc = !options.executable.empty()
                 ? posix_spawn(&pid, options.executable.c_str(), &actions, &attr, args.data(), env.data())
             : argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data())
                 : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own descriptors by now, so the parent's copies can go, whether the spawn
    // worked or not.
    for (int copy : raised) ::close(copy);
    // posix_spawn returns its error number instead of setting errno, so rc is what the message is
    // made from.
    if (rc != 0) {
        if (error) *error = errnoMessage("posix_spawn", rc);
        return {};
    }
    return ChildProcess(pid);
}

ChildProcess spawnShellCommand(const std::string& command, std::string* error) {
    SpawnOptions options;
    options.unsetEnv = {"BASH_ENV", "ENV"};
    return spawnProcess({"/bin/sh", "-c", command}, options, error);
}

std::optional<ChildExit> runToCompletion(const std::vector<std::string>& argv, std::string* error) {
    SpawnOptions options;
    ChildProcess child = spawnProcess(argv, options, error);
    if (!child.valid()) return std::nullopt;
    int status = 0;
    // Released first, so that the destructor cannot hand the pid to the reaper, which would
    // compete with the wait below for its status.
    pid_t pid = child.release();
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handler may interrupt the wait while the child still runs; only other errors
        // give up.
        if (errno != EINTR) {
            if (error) *error = errnoMessage("waitpid", errno);
            return std::nullopt;
        }
    }
    return exitOf(status);
}

bool runsAsSuperuser() { return ::geteuid() == 0; }

}  // namespace vel::platform
