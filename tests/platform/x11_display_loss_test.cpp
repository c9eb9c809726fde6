// The end of a process whose X server goes away, on a private Xvfb that each case kills: the first
// connection to find itself broken ends the process with the chosen code after the farewell, whatever the
// farewell does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/display_loss.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) break C++ headers included after them.
#include <X11/Xlib.h>

#include "platform/x11_error_trap.h"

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

}  // namespace
