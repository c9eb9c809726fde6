#include "platform/processes/run_capturing_errors.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/descriptor_io.h"
#include "platform/files/file_descriptor.h"
#include "platform/processes/interruption_note.h"
#include "platform/system/platform_error.h"

namespace vel::platform {
namespace {

constexpr std::size_t kKeptErrorBytes = 64 * 1024;
// How soon a stop noted while the helper runs reaches it.
constexpr int kStopCheckMilliseconds = 100;

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

bool makePipe(Pipe& pipe, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errnoMessage("pipe2", errno);
        return false;
    }
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    return true;
}

// In the child: the reason it could not become the helper goes back through `status` (closed on a successful
// exec) so the parent can say why the program did not start.
[[noreturn]] void failBeforeExec(int status, int errnum) {
    writeAll(status, &errnum, sizeof errnum);
    ::_exit(127);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeHelper(pid_t parent, int errorsOut, int status, const char* program, char* const* args,
                               bool searchPath) {
    const auto fail = [status](int errnum) { failBeforeExec(status, errnum); };
    // posix_spawn has no way to ask for this. The parent may have died before the request took hold, and
    // then no signal would ever come: the parent's id tells.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail(errno);
    if (::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(errorsOut, STDERR_FILENO) < 0) {
        fail(errno);
    }
    // Everything else is closed, but the status pipe: it closes itself when the program starts.
    if (status > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(status) - 1, 0);
    ::close_range(static_cast<unsigned>(status) + 1, ~0U, 0);
    if (searchPath) {
        ::execvp(program, args);
    } else {
        ::execv(program, args);
    }
    failBeforeExec(status, errno);
}

// Reads the pipe to its end (the helper and anything it started have closed it), keeping the last bytes. A
// stop noted meanwhile ends the helper: the tool gives up on its work anyway, and a stop meant for the tool
// alone (a polite kill) would otherwise wait for a long copy to finish.
void readErrors(int fd, pid_t helper, std::string& errors) {
    char buffer[4096];
    bool ended = false;
    for (;;) {
        if (!ended && notedInterruption() != 0) {
            ::kill(helper, SIGTERM);
            ended = true;
        }
        // A wait for words, not a read: a read is restarted after the stop's signal, a poll returns.
        struct pollfd watched {fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, kStopCheckMilliseconds);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return;
        errors.append(buffer, static_cast<std::size_t>(got));
        if (errors.size() > 2 * kKeptErrorBytes) errors.erase(0, errors.size() - kKeptErrorBytes);
    }
}

}  // namespace

std::optional<CapturedRun> runCapturingErrors(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "no program given";
        return std::nullopt;
    }
    Pipe errors;
    Pipe status;
    if (!makePipe(errors, error) || !makePipe(status, error)) return std::nullopt;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const bool searchPath = argv[0].find('/') == std::string::npos;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = errnoMessage("fork", errno);
        return std::nullopt;
    }
    if (pid == 0) {
        becomeHelper(parent, errors.writeEnd.get(), status.writeEnd.get(), argv[0].c_str(), args.data(), searchPath);
    }
    errors.writeEnd.reset();
    status.writeEnd.reset();

    int childErrno = 0;
    const bool started = !readAll(status.readEnd.get(), &childErrno, sizeof childErrno);
    CapturedRun run;
    if (started) readErrors(errors.readEnd.get(), pid, run.errors);
    int wait = 0;
    while (::waitpid(pid, &wait, 0) < 0) {
        if (errno != EINTR) {
            error = errnoMessage("waitpid", errno);
            return std::nullopt;
        }
    }
    if (!started) {
        error = errnoMessage(searchPath ? "execvp" : "execv", childErrno) + " (" + argv[0] + ")";
        return std::nullopt;
    }
    if (run.errors.size() > kKeptErrorBytes) run.errors.erase(0, run.errors.size() - kKeptErrorBytes);
    if (WIFEXITED(wait)) {
        run.exit = ChildExit{WEXITSTATUS(wait)};
    } else if (WIFSIGNALED(wait)) {
        run.exit = ChildExit{128 + WTERMSIG(wait)};
    } else {
        run.exit = ChildExit{255};
    }
    return run;
}

}  // namespace vel::platform
