#pragma once

#include <string>
#include <sys/types.h>

namespace vel::test {

// A private Xvfb server for one test. The server picks a free display number itself (-displayfd), so
// tests never collide with each other or with a real desktop, and it takes only clients holding this test
// process's cookie (XAUTHORITY names it from the first server on); DISPLAY is set while the object lives.
// extraArgs are appended to the Xvfb command line (for example "-extension MIT-SHM").
class XvfbServer {
public:
    explicit XvfbServer(int width = 1280, int height = 1024, const std::string& extraArgs = "");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // Ends the server now with the signal (as a crash or the end of a session would) and waits for it.
    void endWith(int signal);
    const std::string& display() const { return display_; }  // ":N"
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
    std::string error_;
};

}  // namespace vel::test
