#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vel::platform {

// The name of the thread that runs the callback.
inline constexpr const char* kTerminationThreadName = "vel-signals";

// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a call on an ordinary thread, so the program can let go of
// held keys and buttons and shut down in order: the signal handler only writes the signal number into a pipe. While the
// watcher lives, the signals no longer end the process by themselves; the callback decides what happens.
// One watcher per process.
class TerminationWatcher {
public:
    TerminationWatcher() = default;
    ~TerminationWatcher();
    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;

    // Installs the handlers and starts the thread; onSignal gets the signal number, once per signal.
    bool start(std::function<void(int signal)> onSignal, std::string& error);
    // Restores the previous handlers and joins the thread. Must not be called from the callback.
    void stop();

private:
    std::thread thread_;
    int readFd_ = -1;
    bool started_ = false;
};

}  // namespace vel::platform
