#include "platform/processes/box_process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/processes/child_process.h"
#include "platform/files/descriptor_io.h"
#include "platform/x11_display/display_loss.h"

namespace vel::platform {

namespace {

std::mutex& programMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& boxProgram() {
    static std::string program = "/proc/self/exe";
    return program;
}

// The write end of this pipe is held by this process only (close-on-exec, never handed to a child); every box
// child gets the read end. When this process ends, however it ends, the children read end-of-file and close.
int lifelineReadEnd() {
    static int readEnd = [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        return fds[0];  // fds[1] stays open, unreferenced, until the process exits
    }();
    return readEnd;
}

BoxAnswer defaultAnswer(const BoxRequest& request) {
    return request.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
}

BoxAnswer recordBox(const char* logPath, const BoxRequest& request) {
    static std::mutex logMutex;
    std::lock_guard lock(logMutex);
    int fd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string line = boxLogLine(request) + "\n";
        writeAll(fd, line.data(), line.size());
        ::close(fd);
    }
    if (request.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    const char* answer = std::getenv("VELMARON_BOX_ANSWER");
    return answer && std::strcmp(answer, "yes") == 0 ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace

std::string boxLogLine(const BoxRequest& request) {
    auto escape = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        return out;
    };
    static const char* icons[] = {"information", "warning", "error", "question"};
    std::string line = escape(request.caption);
    line += '|';
    line += icons[static_cast<int>(request.icon) & 3];
    line += request.buttons == BoxButtons::YesNo ? "|yesno|" : "|ok|";
    line += escape(request.text);
    return line;
}

void setBoxProgram(const std::string& path) {
    std::lock_guard lock(programMutex());
    boxProgram() = path;
}

BoxAnswer showBox(const BoxRequest& request, const std::atomic<bool>* keepGoing) {
    if (const char* logPath = std::getenv("VELMARON_BOX_LOG"); logPath && *logPath) return recordBox(logPath, request);
    if (keepGoing && !keepGoing->load()) return defaultAnswer(request);

    // A box child without a display has nothing to show: its toolkit would only fail in its own words.
    const DisplayWatch display;
    if (!display.opened()) return defaultAnswer(request);

    int requestPipe[2];
    if (pipe2(requestPipe, O_CLOEXEC) != 0) return defaultAnswer(request);
    int lifeline = lifelineReadEnd();

    std::string program;
    {
        std::lock_guard lock(programMutex());
        program = boxProgram();
    }
    SpawnOptions options;
    options.streams = StdStreams::Inherit;
    options.dupFds = {{requestPipe[0], kBoxRequestFd}};
    if (lifeline >= 0) options.dupFds.push_back({lifeline, kBoxLifelineFd});
    std::string error;
    ChildProcess child = spawnProcess({program, kBoxModeSwitch}, options, &error);
    ::close(requestPipe[0]);
    if (!child.valid()) {
        ::close(requestPipe[1]);
        return defaultAnswer(request);
    }

    const bool sent = writeBoxRequest(requestPipe[1], request);
    ::close(requestPipe[1]);
    if (!sent) {
        child.terminate();
        return defaultAnswer(request);
    }

    while (true) {
        if (auto exit = child.poll()) {
            // A box whose display went away while it was open ends like any other connection to it: this
            // process has nothing left to show its answer on either.
            if (exit->code != kBoxExitYes && display.gone()) endForLostDisplay();
            if (exit->code != kBoxExitYes) return defaultAnswer(request);
            return request.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes;
        }
        if (keepGoing && !keepGoing->load()) {
            child.terminate();
            return defaultAnswer(request);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vel::platform
