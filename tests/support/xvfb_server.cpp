#include "support/xvfb_server.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vel::test {

namespace {

// One entry of an X authority file: each field is a big-endian length and its bytes.
void writeCounted(std::ofstream& out, const std::string& bytes) {
    out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xff));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One cookie for every server this test process starts, in a file XAUTHORITY names for the process and its
// children. A display number is free again the moment its server is killed, and the next server of any test
// running alongside may take it: a client still starting for the killed server (a player's child, a box)
// would connect to that other test's server and play into it. Each server refuses the other processes'
// clients instead. Returns the file, or an empty path when it cannot be written (servers then take anyone).
const std::string& processAuthority() {
    // Removed at exit by the process that made it, not by a forked child running the exit handlers.
    struct AuthorityFile {
        std::string path;
        pid_t owner = getpid();
        ~AuthorityFile() {
            if (!path.empty() && getpid() == owner) unlink(path.c_str());
        }
    };
    static const AuthorityFile file = [] {
        // A test process's private runtime folder where it has one: a forked child that starts a server of its
        // own and ends with _exit leaves its file there, removed with the folder.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::filesystem::path folder =
            runtime != nullptr && *runtime != '\0' ? runtime : std::filesystem::temp_directory_path();
        std::string path = (folder / "vel-xauth-XXXXXX").string();
        const int fd = mkstemp(path.data());
        if (fd < 0) return AuthorityFile{};
        close(fd);
        std::random_device random;
        std::string cookie;
        for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xff));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const uint16_t anyAddress = 0xffff;  // matches every host and display number
        out.put(static_cast<char>(anyAddress >> 8)).put(static_cast<char>(anyAddress & 0xff));
        writeCounted(out, "");
        writeCounted(out, "");
        writeCounted(out, "MIT-MAGIC-COOKIE-1");
        writeCounted(out, cookie);
        out.close();
        if (!out) {
            unlink(path.c_str());
            return AuthorityFile{};
        }
        return AuthorityFile{path};
    }();
    return file.path;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, const std::string& extraArgs) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                                     "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"};
    std::istringstream extra(extraArgs);
    for (std::string word; extra >> word;) args.push_back(word);
    if (const std::string& authority = processAuthority(); !authority.empty()) {
        args.insert(args.end(), {"-auth", authority});
        setenv("XAUTHORITY", authority.c_str(), 1);
    }

    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (true) {
        if (poll(&pfd, 1, 10000) <= 0) break;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report a display number (is Xvfb installed?)";
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = old;
    }
    setenv("DISPLAY", display_.c_str(), 1);
}

void XvfbServer::endWith(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (hadDisplay_)
        setenv("DISPLAY", previousDisplay_.c_str(), 1);
    else if (!display_.empty())
        unsetenv("DISPLAY");
}

}  // namespace vel::test
