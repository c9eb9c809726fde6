// Error traps on a private Xvfb: a request whose failure is to be ignored is dropped, and nothing else, even on a
// later connection that reuses the closed one's memory and request numbers.
#include <gtest/gtest.h>

#include <vector>

#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) break C++ headers included after them.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "platform/x11_display/x11_error_trap.h"

namespace {

constexpr int kF6Keycode = 72;

// A note to a window that does not exist: the server answers BadWindow.
void sendToNoWindow(Display* display) {
    XEvent note{};
    note.xclient.type = ClientMessage;
    note.xclient.window = 0x1;
    note.xclient.format = 32;
    XSendEvent(display, 0x1, False, NoEventMask, &note);
}

TEST(X11ErrorTrapTest, AnIgnoredFailureIsDroppedAndNoOtherRequestsFailure) {
    vel::test::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    vel::platform::prepareXlib();
    Display* holder = XOpenDisplay(server.display().c_str());
    ASSERT_NE(holder, nullptr);
    XGrabKey(holder, kF6Keycode, 0, DefaultRootWindow(holder), False, GrabModeAsync, GrabModeAsync);
    XSync(holder, False);

    Display* first = XOpenDisplay(server.display().c_str());
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 20; ++i) XNoOp(first);
    unsigned long ignoredSerial = 0;
    {
        vel::platform::X11ErrorTrap trap(first);
        sendToNoWindow(first);
        vel::platform::ignoreFailureOfLastRequest(first, X_SendEvent);
        ignoredSerial = XNextRequest(first) - 1;
        EXPECT_TRUE(trap.sync()) << "the note's failure means nothing to anyone";
    }
    const Display* firstAddress = first;
    XCloseDisplay(first);

    // The next connection usually lands where the closed one was; a few tries make sure of it.
    std::vector<Display*> opened;
    Display* again = nullptr;
    for (int i = 0; i < 8 && again == nullptr; ++i) {
        Display* display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
        opened.push_back(display);
        if (display == firstAddress) again = display;
    }
    if (again != nullptr) {
        ASSERT_LT(XNextRequest(again), ignoredSerial);
        while (XNextRequest(again) < ignoredSerial) XNoOp(again);
        vel::platform::X11ErrorTrap trap(again);
        XGrabKey(again, kF6Keycode, 0, DefaultRootWindow(again), False, GrabModeAsync, GrabModeAsync);
        EXPECT_FALSE(trap.sync()) << "a grab another client holds is refused, whatever request number it had";
        EXPECT_EQ(trap.firstError(), BadAccess);
    }
    for (Display* display : opened) XCloseDisplay(display);
    XCloseDisplay(holder);
    if (again == nullptr) GTEST_SKIP() << "no new connection reused the closed one's memory";
}

}  // namespace
