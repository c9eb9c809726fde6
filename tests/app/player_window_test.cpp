// End-to-end tests of the player window: players sealed with the sealing tool run as real processes on a
// private X server; the test finds their window, clicks its controls and presses the hot keys through
// XTest, follows the status line through the window's test log and keeps a screenshot of each state
// (window-*.png in the test's working folder).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/image_codec.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_server.h"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include "support/x11_test_windows.h"
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

std::string document(const std::string& events, const std::string& extra = "") {
    return R"({"format": 14, "title": "Demo", "controls": true)" + extra +
           R"(, "recording": {"version": 4, "events": [)" + events + "]}}";
}

// A player started in the background, with its window log.
class RunningPlayer {
public:
    RunningPlayer(const fs::path& program, const std::vector<std::string>& args, const std::string& display,
                  const fs::path& dir)
        : log_(dir / "window.log"), boxes_(dir / "boxes.log") {
        fs::remove(log_);
        fs::remove(boxes_);
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = vel::test::startProgram(
            all, {{"DISPLAY", display}, {"VELMARON_WINDOW_LOG", log_.string()}, {"VELMARON_BOX_LOG", boxes_.string()}});
    }
    ~RunningPlayer() {
        if (pid_ > 0 && exitCode_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::vector<std::string> lines(const std::string& kind) const {
        std::vector<std::string> found;
        std::istringstream in(vel::test::readFile(log_));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind, 0) == 0) found.push_back(line.substr(kind.size()));
        return found;
    }
    std::vector<std::string> statuses() const { return lines("status|"); }
    bool waitForStatus(const std::string& prefix, std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto all = statuses();
            if (!all.empty() && all.back().rfind(prefix, 0) == 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Centres of the controls in window coordinates, once the first frame is out.
    std::map<std::string, std::pair<int, int>> controls(std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline && lines("frame").empty())
            std::this_thread::sleep_for(10ms);
        std::map<std::string, std::pair<int, int>> found;
        for (const std::string& line : lines("control|")) {
            std::istringstream in(line);
            std::string name, x, y;
            std::getline(in, name, '|');
            std::getline(in, x, '|');
            std::getline(in, y, '|');
            found[name] = {std::stoi(x), std::stoi(y)};
        }
        return found;
    }
    int waitForExit(std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
    }
    std::string boxes() const { return vel::test::readFile(boxes_); }

private:
    fs::path log_;
    fs::path boxes_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

class PlayerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        dir_ = vel::test::makeTempDir("vel-window");
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    fs::path seal(const std::string& json) {
        const fs::path doc = dir_ / ("doc-" + std::to_string(++sealed_) + ".json");
        std::ofstream(doc) << json;
        const fs::path out = dir_ / ("player-" + std::to_string(sealed_));
        const std::string command = std::string(VEL_SEAL_TOOL) + " --player " + VEL_PLAYER + " --document " +
                                    doc.string() + " --output " + out.string() + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return out;
    }

    std::string text(Window window, const char* property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr && format == 8)
            value.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return value;
    }

    // The top-level window whose _NET_WM_NAME is `title`, once it is mapped; 0 when none came.
    Window findWindow(const std::string& title, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
            Window found = 0;
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                if (text(children[i], "_NET_WM_NAME") == title && XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable)
                    found = children[i];
            }
            if (children) XFree(children);
            if (found) return found;
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }

    vel::Rect geometry(Window window) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return vel::Rect{x, y, attributes.width, attributes.height};
    }

    // The window placed by the first tick (16 px inside the bottom right corner); its rectangle.
    vel::Rect waitPlaced(Window window) {
        vel::Rect rect;
        for (int i = 0; i < 300; ++i) {
            rect = geometry(window);
            if (rect.x + rect.w == kScreenWidth - 16 && rect.y + rect.h == kScreenHeight - 16) break;
            std::this_thread::sleep_for(10ms);
        }
        return rect;
    }

    void click(Window window, const std::pair<int, int>& at) {
        const vel::Rect rect = geometry(window);
        vel::test::clickAt(display_, rect.x + at.first, rect.y + at.second);
        XSync(display_, False);
    }
    void wheel(Window window, const std::pair<int, int>& at, bool up) {
        const vel::Rect rect = geometry(window);
        XTestFakeMotionEvent(display_, -1, rect.x + at.first, rect.y + at.second, 0);
        XTestFakeButtonEvent(display_, up ? 4 : 5, True, 0);
        XTestFakeButtonEvent(display_, up ? 4 : 5, False, 0);
        XSync(display_, False);
    }
    void pressKey(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XSync(display_, False);
    }
    // What a window manager sends when the user closes the window.
    void closeWindow(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }
    // Keeps a picture of the window's corner of the screen as a test artefact; returns the window's pixels.
    vel::Image screenshot(Window window, const std::string& name) {
        // Two ticks for the repaint of what the last action changed.
        std::this_thread::sleep_for(250ms);
        const vel::Rect rect = geometry(window);
        EXPECT_TRUE(rect.x >= 8 && rect.y >= 8 && rect.x + rect.w + 8 <= kScreenWidth &&
                    rect.y + rect.h + 8 <= kScreenHeight)
            << name << ": the window is not on the screen at " << rect.x << "," << rect.y << " " << rect.w << "x"
            << rect.h;
        if (rect.x < 8 || rect.y < 8 || rect.x + rect.w + 8 > kScreenWidth || rect.y + rect.h + 8 > kScreenHeight)
            return vel::Image{};
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x - 8, rect.y - 8,
                                  static_cast<unsigned>(rect.w + 16), static_cast<unsigned>(rect.h + 16), AllPlanes,
                                  ZPixmap);
        vel::Image picture;
        if (image == nullptr) return picture;
        picture.width = rect.w + 16;
        picture.height = rect.h + 16;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(XGetPixel(image, x, y)));
        XDestroyImage(image);
        const std::vector<uint8_t> png = vel::encodePng(picture);
        std::ofstream(fs::current_path() / ("window-" + name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        return picture;
    }
    // How many items the window's _NET_WM_ICON holds (0 without an icon).
    unsigned long iconItems(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_ICON", False), 0, 1 << 16, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data);
        if (data) XFree(data);
        return count;
    }
    bool leftButtonDown() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return (mask & Button1Mask) != 0;
    }

    bool anyKeyDown() {
        char keys[32];
        XQueryKeymap(display_, keys);
        for (char k : keys)
            if (k != 0) return true;
        return false;
    }

    vel::test::TempHome home_;
    vel::test::XvfbServer server_{kScreenWidth, kScreenHeight};
    Display* display_ = nullptr;
    fs::path dir_;
    int sealed_ = 0;
};

TEST_F(PlayerWindowTest, OpensAtItsPlaceAndRunsFromTheRunButton) {
    const fs::path program =
        seal(document(R"({"t": "comment", "text": "first"}, {"t": "sleep", "s": 0.4}, {"t": "sleep", "s": 0.4})"));
    RunningPlayer player(program, {}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    const vel::Rect rect = waitPlaced(window);
    EXPECT_EQ(rect.x + rect.w, kScreenWidth - 16);
    EXPECT_EQ(rect.y + rect.h, kScreenHeight - 16);
    EXPECT_EQ(rect.h, 74);

    // Always on top, and it takes no keyboard focus.
    XWMHints* hints = XGetWMHints(display_, window);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
    XFree(hints);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM, &type,
                       &format, &count, &remaining, &data);
    bool above = false;
    for (unsigned long i = 0; i < count; ++i)
        above |= reinterpret_cast<Atom*>(data)[i] == XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    if (data) XFree(data);
    EXPECT_TRUE(above);

    EXPECT_GT(iconItems(window), 2u) << "the program's icon";

    const auto controls = player.controls();
    ASSERT_EQ(controls.size(), 7u);
    ASSERT_TRUE(player.waitForStatus("Ready: 3 steps."));
    const vel::Image ready = screenshot(window, "ready");
    // The Run button is the filled green one: its deep green at the middle of its left edge area.
    const auto run = controls.at("run");
    EXPECT_EQ(ready.pixels[static_cast<size_t>((run.second + 8) * ready.width + 8 + 8 + 4)] & 0xFFFFFFu, 0x2E6F4Fu);

    click(window, run);
    // The first sleep shows as step 2. Which lines come before it depends on when the ticks fall: none on a quiet
    // machine, where the comment is done at once; on a busy one perhaps the comment, or "Step 0" between steps.
    ASSERT_TRUE(player.waitForStatus("Step 2 | "));
    screenshot(window, "running");
    ASSERT_TRUE(player.waitForStatus("Finished 1 run(s)."));
    const auto statuses = player.statuses();
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], "Ready: 3 steps.");
    EXPECT_EQ(statuses[1], "Starting...");
    EXPECT_EQ(statuses.back(), "Finished 1 run(s).");
    screenshot(window, "finished");

    closeWindow(window);
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.boxes(), "");
}

TEST_F(PlayerWindowTest, PauseResumeAndStopFromTheButtonsAndTheHotkeys) {
    const fs::path program = seal(document(R"({"t": "sleep", "s": 30})"));
    RunningPlayer player(program, {"--run"}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    waitPlaced(window);
    const auto controls = player.controls();
    ASSERT_EQ(controls.size(), 7u);
    ASSERT_TRUE(player.waitForStatus("Step 1 | sleep"));

    click(window, controls.at("pause"));
    ASSERT_TRUE(player.waitForStatus("Paused  Step 1 | "));
    screenshot(window, "paused");
    click(window, controls.at("pause"));  // now reads Resume
    ASSERT_TRUE(player.waitForStatus("Step 1 | "));

    pressKey(XK_F5);
    ASSERT_TRUE(player.waitForStatus("Paused  Step 1 | "));
    pressKey(XK_F5);
    ASSERT_TRUE(player.waitForStatus("Step 1 | "));

    click(window, controls.at("stop"));
    ASSERT_TRUE(player.waitForStatus("Stopped after 0 run(s)."));
    screenshot(window, "stopped");

    pressKey(XK_F4);  // the run key
    ASSERT_TRUE(player.waitForStatus("Step 1 | "));
    pressKey(XK_F6);  // the stop key
    ASSERT_TRUE(player.waitForStatus("Stopped after 0 run(s)."));

    closeWindow(window);
    EXPECT_EQ(player.waitForExit(), 0);
}

TEST_F(PlayerWindowTest, RepeatAndSpeedSteppersChangeTheRun) {
    const fs::path program = seal(document(R"({"t": "sleep", "s": 1.0})"));
    RunningPlayer player(program, {}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    waitPlaced(window);
    const auto controls = player.controls();
    ASSERT_EQ(controls.size(), 7u);

    click(window, controls.at("repeat-up"));
    click(window, controls.at("repeat-up"));
    click(window, controls.at("repeat-down"));
    click(window, controls.at("repeat-up"));  // 3
    for (int i = 0; i < 40; ++i) wheel(window, controls.at("speed-up"), true);  // up to 10×, and held there
    wheel(window, controls.at("speed-down"), false);  // 9.75×
    wheel(window, controls.at("speed-up"), true);     // 10×
    screenshot(window, "steppers");

    const auto started = std::chrono::steady_clock::now();
    click(window, controls.at("run"));
    ASSERT_TRUE(player.waitForStatus("Finished 3 run(s)."));
    // Three one-second sleeps at 10×: well under the three seconds they take at 1×.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    closeWindow(window);
    EXPECT_EQ(player.waitForExit(), 0);
}

TEST_F(PlayerWindowTest, ClosingTheWindowDuringARunStopsItAndLeavesNothingPressed) {
    const fs::path program =
        seal(document(R"({"t": "keydown", "key": "a"}, {"t": "mousedown", "btn": "left"}, {"t": "sleep", "s": 30})"));
    RunningPlayer player(program, {"--run"}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(player.waitForStatus("Step 3 | "));
    EXPECT_TRUE(anyKeyDown()) << "the macro holds its key";
    const auto closed = std::chrono::steady_clock::now();
    closeWindow(window);
    EXPECT_EQ(player.waitForExit(), 0) << "closing counts as the user's stop";
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 5s);
    EXPECT_FALSE(anyKeyDown());
    EXPECT_FALSE(leftButtonDown()) << "the mouse button is let go";
    EXPECT_EQ(player.boxes(), "");
}

// The window killed by xkill, or by a window manager's "kill" of a window that does not answer: the toolkit
// ends the process at once when its connection breaks, and the macro's held key and button still go up.
TEST_F(PlayerWindowTest, KillingTheWindowsConnectionDuringARunLeavesNothingPressed) {
    const fs::path program =
        seal(document(R"({"t": "keydown", "key": "a"}, {"t": "mousedown", "btn": "left"}, {"t": "sleep", "s": 30})"));
    RunningPlayer player(program, {"--run"}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(player.waitForStatus("Step 3 | "));
    ASSERT_TRUE(anyKeyDown()) << "the macro holds its key";
    XKillClient(display_, window);
    XSync(display_, False);
    EXPECT_GE(player.waitForExit(), 0) << "the player lived on without its window";
    // The player lets go on its way out; should the toolkit end it before that, its guardian does.
    EXPECT_TRUE(vel::test::waitUntil([&] { return !anyKeyDown() && !leftButtonDown(); }, 2s))
        << "key down: " << anyKeyDown() << ", button down: " << leftButtonDown();
}

// Another program destroying the window (as "xdotool windowclose" does) closes it like the user would: the run
// stops and the player ends instead of living on with no window.
TEST_F(PlayerWindowTest, AWindowDestroyedByAnotherProgramEndsThePlayer) {
    const fs::path program = seal(document(R"({"t": "keydown", "key": "a"}, {"t": "sleep", "s": 30})"));
    RunningPlayer player(program, {"--run"}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(player.waitForStatus("Step 2 | "));
    XDestroyWindow(display_, window);
    XSync(display_, False);
    EXPECT_EQ(player.waitForExit(), 0) << "closing counts as the user's stop";
    EXPECT_FALSE(anyKeyDown());
}

TEST_F(PlayerWindowTest, AFailedStepShowsItsReasonAndTheExitCodeSaysSoWithoutAnIconForNoicon) {
    const fs::path program = seal(document(R"({"t": "goto", "target": "nowhere"})", R"(, "noicon": true)"));
    RunningPlayer player(program, {"--run"}, server_.display(), dir_);
    const Window window = findWindow("Demo – Velmaron");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(player.waitForStatus("Stopped: "));
    waitPlaced(window);
    EXPECT_EQ(iconItems(window), 0u) << "noicon";
    screenshot(window, "failed");
    closeWindow(window);
    EXPECT_EQ(player.waitForExit(), 4);
    EXPECT_EQ(player.boxes().rfind("Velmaron|warning|ok|\"Demo\" stopped: ", 0), 0u) << player.boxes();
}

// A machine without one of the QML modules the window needs (here QtQml.WorkerScript, which QtQml itself
// imports): the player cannot show its window, says why once, not once for every file that imports the
// module, and exits with code 3. The player runs where an empty folder is mounted over the module's, in a
// mount namespace of its own (where the system lets a user make one).
TEST_F(PlayerWindowTest, AMissingQmlModuleIsNamedOnceAndTheExitCodeIs3) {
    const fs::path module = fs::path(VEL_QML_IMPORTS) / "QtQml" / "WorkerScript";
    const std::vector<std::string> ownMounts = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount"};
    std::vector<std::string> probe = ownMounts;
    probe.push_back("/bin/true");
    if (vel::test::runProgramForOutput(probe).exitCode != 0) GTEST_SKIP() << "no mount namespace to be had here";

    const fs::path program = seal(document(R"({"t": "sleep", "s": 0.01})"));
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    std::vector<std::string> args(ownMounts.begin() + 1, ownMounts.end());
    for (const std::string& arg : {std::string("/bin/sh"), std::string("-c"),
                                   std::string(R"(mount --bind "$1" "$2" && exec "$0" --controls)"), program.string(),
                                   empty.string(), module.string()})
        args.push_back(arg);
    RunningPlayer player(ownMounts.front(), args, server_.display(), dir_);
    EXPECT_EQ(player.waitForExit(), 3);
    const std::string boxes = player.boxes();
    const std::string reason = "module \"QtQml.WorkerScript\" is not installed";
    EXPECT_EQ(boxes.rfind("Velmaron|error|ok|\"Demo\" could not show its window: " + reason, 0), 0u) << boxes;
    EXPECT_EQ(boxes.find(reason), boxes.rfind(reason)) << boxes;
}

// "maskwindow": the player's own captures do not see its window. The macro waits for the amber of the Stop
// button's label in the window's corner of the screen: without the mask it finds it, with it the wait
// gives up and the run fails.
TEST_F(PlayerWindowTest, MaskedWindowIsLeftOutOfThePlayersOwnCaptures) {
    const std::string events =
        R"({"t": "waitcolor", "hsv": [10, 100, 150, 25, 255, 255], "rx": 400, "ry": 600, "rw": 880, "rh": 200, )"
        R"("minarea": 4, "timeout": 1500, "abort": true})";
    for (const bool masked : {false, true}) {
        const fs::path program = seal(document(events, masked ? R"(, "maskwindow": true)" : ""));
        RunningPlayer player(program, {"--run"}, server_.display(), dir_);
        const Window window = findWindow("Demo – Velmaron");
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(player.waitForStatus(masked ? "Stopped: " : "Finished 1 run(s).")) << "masked: " << masked;
        closeWindow(window);
        EXPECT_EQ(player.waitForExit(), masked ? 4 : 0);
    }
}

}  // namespace
