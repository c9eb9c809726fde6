/*
 * Runs a Python HTTPS server as a child process and talks to it through a pipe and a temporary
 * directory. The constructor spawns the script and blocks until it prints its port; tests then
 * watch for numbered request files and may drop in a new answer. A failed start leaves the port at
 * zero, so check ok() first.
 */
#include "support/https_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace vel::test {
namespace {

std::string stem(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", number);
    return name;
}

}  // namespace

HttpsTestServer::HttpsTestServer() : HttpsTestServer(Options{}) {}

HttpsTestServer::HttpsTestServer(const Options& options) : dir_(makeTempDir("vel-https")) {
    std::vector<std::string> args = {"python3", VEL_TEST_SUPPORT_DIR "/https_test_server.py", "--dir", dir_.string(),
                                     "--status", std::to_string(options.status)};
    if (options.retryAfterSeconds >= 0) {
        args.push_back("--retry-after");
        args.push_back(std::to_string(options.retryAfterSeconds));
    }
    if (options.delayMs > 0) {
        args.push_back("--delay-ms");
        args.push_back(std::to_string(options.delayMs));
    }
    if (options.untrusted) args.push_back("--untrusted");
    if (options.selfSigned) args.push_back("--self-signed");

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe2 failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now: while it stayed open, the read below could not see
    // the end of the pipe if the child died.
    if (spawned != 0) {
        // A failed spawn may leave any value here, and the destructor signals a positive pid.
        pid_ = -1;
        error_ = "python3 could not be started";
        ::close(fds[0]);
        return;
    }
    // Making the certificates takes a moment on a loaded machine.
    std::string line;
    // The 30 seconds start anew for each byte. A child that exits early ends the loop too, as read
    // then returns 0.
    pollfd pfd{fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 30000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        line.push_back(c);
    }
    ::close(fds[0]);
    std::from_chars(line.data(), line.data() + line.size(), port_);
    if (port_ <= 0) error_ = "the test server did not report its port (are python3 and openssl installed?)";
}

// The child is waited for before its directory goes, so that it cannot write there amid the
// removal.
HttpsTestServer::~HttpsTestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path HttpsTestServer::requestJson(int number) const {
    return dir_ / "requests" / (stem(number) + ".json");
}

std::filesystem::path HttpsTestServer::requestBody(int number) const {
    return dir_ / "requests" / (stem(number) + ".body");
}

void HttpsTestServer::answerWith(int status, const std::string& body) const {
    // Each temporary stream closes at the end of its statement, so both files are fully written
    // before the rename.
    std::ofstream(dir_ / "answer.body", std::ios::binary) << body;
    // The status file appears last, by a rename: the server never reads a status without its body.
    std::ofstream(dir_ / "answer.status.tmp") << status;
    std::filesystem::rename(dir_ / "answer.status.tmp", dir_ / "answer.status");
}

// Counts up from 1 to the first gap: with 001.json and 003.json the answer is 1.
int HttpsTestServer::requestCount() const {
    int count = 0;
    while (std::filesystem::exists(requestJson(count + 1))) ++count;
    return count;
}

bool HttpsTestServer::waitForRequests(int count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counted before the clock is looked at, so requests already there satisfy even a zero
    // timeout.
    while (requestCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vel::test
