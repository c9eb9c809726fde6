// Real boxes of a run under a private X server: shown, closed by a stop, answered by clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "executor_test_support.h"
#include "platform/processes/box_process.h"
#include "support/box_geometry.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/xvfb_server.h"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include "support/x11_test_windows.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

// A box may close between listing the windows and asking about one of them; Xlib's default handler would end
// the whole test program for that BadWindow.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

class RunBoxes : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        ::unsetenv("VELMARON_BOX_LOG");
        platform::setBoxProgram(VEL_BOX_HOST);
        geometry_ = makeTempDir() / "geometry";
        ::setenv("VELMARON_BOX_GEOMETRY", geometry_.string().c_str(), 1);
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
        previousHandler_ = XSetErrorHandler(ignoreXErrors);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        XSetErrorHandler(previousHandler_);
        ::unsetenv("VELMARON_BOX_GEOMETRY");
        platform::setBoxProgram("/proc/self/exe");
    }

    // Top-level windows on the screen (the server runs no window manager, so boxes are children of the root).
    int viewableWindows() {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned int count = 0;
        int viewable = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return -1;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
                ++viewable;
        }
        if (children) XFree(children);
        return viewable;
    }

    bool windowsBecome(int expected, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (viewableWindows() == expected) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The screen position of a button once the box is up, or nothing after a few seconds.
    std::optional<std::pair<int, int>> buttonCentre(const std::string& role) {
        return test::waitForBoxButton(geometry_, role, 10s);
    }

    void click(std::pair<int, int> at) { test::clickAt(display_, at.first, at.second); }

    XvfbServer server_;
    std::filesystem::path geometry_;
    Display* display_ = nullptr;
    XErrorHandler previousHandler_ = nullptr;
};

RecordedEvent box(EventType type, std::string text, std::string target = {}) {
    RecordedEvent event = step(type);
    event.text = std::move(text);
    event.target = std::move(target);
    return event;
}

TEST_F(RunBoxes, AMessageBoxAppearsAndAStopClosesIt) {
    ExecutorHarness h;
    h.begin({box(EventType::MessageBox, "Look here"), mark("after")});
    ASSERT_TRUE(buttonCentre("ok").has_value()) << "the box did not appear";
    EXPECT_TRUE(windowsBecome(1, 5s));
    const int64_t stopNs = steadyNowNs();
    h.player.stop();
    EXPECT_LT(msBetween(stopNs, steadyNowNs()), 3000);
    EXPECT_TRUE(windowsBecome(0, 5s)) << "the box stayed on the screen";
    EXPECT_EQ(h.traced(), "");
}

TEST_F(RunBoxes, AConfirmationAnsweredByClickingYesAndNo) {
    for (const char* role : {"yes", "no"}) {
        SCOPED_TRACE(role);
        std::filesystem::remove(geometry_);
        ExecutorHarness h;
        RecordedEvent no = mark("no");
        no.label = "no";
        h.begin({box(EventType::ConfirmBox, "Proceed?", "no"), mark("yes"), no});
        auto centre = buttonCentre(role);
        ASSERT_TRUE(centre.has_value()) << "the box did not appear";
        click(*centre);
        ASSERT_TRUE(waitForEnd(h.player, 10s));
        h.player.stop();
        EXPECT_EQ(h.traced(), std::string(role) == "yes" ? "yes no" : "no");
        EXPECT_TRUE(windowsBecome(0, 5s));
    }
}

}  // namespace
}  // namespace vel::test
