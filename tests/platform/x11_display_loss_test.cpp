// The end of a process whose X server goes away, on a private Xvfb that each case kills: the first
// connection to find itself broken ends the process with the chosen code after the farewell, whatever the
// farewell does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_display/display_loss.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) break C++ headers included after them.
#include <X11/Xlib.h>

#include "platform/x11_display/x11_error_trap.h"

namespace {

Display* brokenConnection = nullptr;
Display* otherConnection = nullptr;

void sayFarewell() { std::fputs("farewell\n", stderr); }

// A farewell that reaches for another connection to the dead server, which finds itself broken in turn.
void touchAnotherBrokenConnection() {
    std::fputs("farewell\n", stderr);
    XSync(otherConnection, False);
    std::fputs("went on\n", stderr);
}

// Opens a connection to a private server, kills the server with the signal and uses the connection.
void loseTheDisplay(int signal) {
    vel::test::XvfbServer server;
    if (!server.ok()) _exit(90);
    vel::platform::prepareXlib();
    brokenConnection = XOpenDisplay(server.display().c_str());
    otherConnection = XOpenDisplay(server.display().c_str());
    if (brokenConnection == nullptr || otherConnection == nullptr) _exit(91);
    server.endWith(signal);
    // A request sent into a dead socket, then the wait for a reply that never comes.
    XNoOp(brokenConnection);
    XSync(brokenConnection, False);
    _exit(92);
}

// A farewell stuck on a lock that a thread waiting on the dead server holds.
void hangForever() {
    std::fputs("farewell\n", stderr);
    for (;;) pause();
}

class X11DisplayLoss : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(X11DisplayLoss, TheFirstBrokenConnectionEndsTheProcessWithTheChosenCodeWhateverTheFarewellDoes) {
    struct Case {
        const char* what;
        void (*farewell)();
        int signal;
    };
    const Case cases[] = {
        {"a farewell, the server crashed", sayFarewell, SIGKILL},
        {"a farewell, the server ended in order", sayFarewell, SIGTERM},
        {"a farewell that finds another broken connection", touchAnotherBrokenConnection, SIGKILL},
        {"a farewell that never returns", hangForever, SIGKILL},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(
            {
                vel::platform::setDisplayLossEnd(row.farewell, 4);
                loseTheDisplay(row.signal);
            },
            testing::ExitedWithCode(4), "^farewell\n$");
    }
}

TEST_F(X11DisplayLoss, ADisplayIsReachableOnlyWhileItsServerRuns) {
    vel::test::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_TRUE(vel::platform::displayReachable());
    server.endWith(SIGKILL);
    EXPECT_FALSE(vel::platform::displayReachable());
}

// What goes on around a crash of the guarded child.
enum class Around {
    Plain,                  // one thread crashes
    ASecondThreadCrashing,  // a second thread crashes while the first one's end runs
    ItsOtherConnectionCut,  // the server closed another connection of the child first (the watch's still stands)
};

std::atomic<bool> farewellStarted{false};

// A farewell long enough for another thread to crash meanwhile.
void sayFarewellSlowly() {
    farewellStarted.store(true);
    const timespec moment{0, 200'000'000};
    nanosleep(&moment, nullptr);
    sayFarewell();
}

// A child that arms the crash guard, says so on `ready` (with the window of a second connection of its own, for
// ItsOtherConnectionCut), and crashes with the signal once `go` has a byte (or closes). Its standard error goes
// to `err`.
pid_t crashOnCue(int crash, Around around, int ready, int go, int err) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(err, STDERR_FILENO);
    const rlimit noCore{0, 0};  // a crash left a crash needs no core file
    setrlimit(RLIMIT_CORE, &noCore);
    vel::platform::setDisplayLossEnd(around == Around::ASecondThreadCrashing ? sayFarewellSlowly : sayFarewell, 4);
    vel::platform::endCrashesOfALostDisplayAsItsLoss();
    uint32_t window = 0;
    if (around == Around::ItsOtherConnectionCut) {  // a connection as a toolkit's, with a window to know it by
        Display* other = XOpenDisplay(nullptr);
        if (other == nullptr) _exit(94);
        window = static_cast<uint32_t>(XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0));
        XSync(other, False);
    }
    char byte = 1;
    if (write(ready, &window, sizeof window) != sizeof window || read(go, &byte, 1) < 0) _exit(93);
    if (around == Around::ASecondThreadCrashing) {
        std::thread([crash] {
            while (!farewellStarted.load()) std::this_thread::yield();
            raise(crash);
        }).detach();
    }
    raise(crash);
    _exit(92);
}

// A toolkit that falls over once its display is gone (a null reply read, an abort) ends as the loss, whichever
// thread falls and however many; so does one whose own connection the server closed a moment before the rest
// (a server closes them one after another as it goes). A crash with the display still there is left a crash.
TEST_F(X11DisplayLoss, ACrashAfterTheDisplayWentAwayEndsAsItsLoss) {
    struct Case {
        int crash;
        Around around;
        bool displayGone;
    };
    std::vector<Case> cases;
    for (const int crash : {SIGSEGV, SIGABRT, SIGBUS})
        for (const bool displayGone : {true, false}) cases.push_back({crash, Around::Plain, displayGone});
    cases.push_back({SIGSEGV, Around::ASecondThreadCrashing, true});
    cases.push_back({SIGSEGV, Around::ItsOtherConnectionCut, false});
    const char* const arounds[] = {"", ", a second thread crashing", ", its other connection cut"};
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(strsignal(row.crash)) + arounds[static_cast<int>(row.around)] +
                     (row.displayGone ? ", display gone" : ", display there"));
        vel::test::XvfbServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        int ready[2], go[2], err[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(err), 0);
        const pid_t child = crashOnCue(row.crash, row.around, ready[1], go[0], err[1]);
        ASSERT_GT(child, 0);
        close(ready[1]);
        close(go[0]);
        close(err[1]);
        uint32_t window = 0;
        ASSERT_EQ(read(ready[0], &window, sizeof window), static_cast<ssize_t>(sizeof window));
        if (row.around == Around::ItsOtherConnectionCut) {  // as xkill does
            Display* dpy = XOpenDisplay(server.display().c_str());
            ASSERT_NE(dpy, nullptr);
            XKillClient(dpy, window);
            XSync(dpy, False);
            XCloseDisplay(dpy);
        }
        if (row.displayGone) server.endWith(SIGKILL);
        char byte = 0;
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
        for (const int fd : {ready[0], go[1], err[0]}) close(fd);
        if (row.displayGone || row.around == Around::ItsOtherConnectionCut) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 4);
            EXPECT_EQ(said, "farewell\n");
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), row.crash);
            EXPECT_EQ(said, "");
        }
    }
}

}  // namespace
