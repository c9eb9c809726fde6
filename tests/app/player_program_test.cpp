// End-to-end tests of the player program: players are sealed with the sealing tool, started as real
// processes on a private X server, and their boxes recorded to a file instead of shown.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "support/box_geometry.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/xvfb_server.h"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include "support/x11_test_windows.h"
#include <X11/keysym.h>

namespace {

using vel::test::readFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program with extra environment entries; returns its exit code, or -1 when it had to be killed.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::chrono::milliseconds timeout = 20s, const std::function<void(pid_t)>& whileRunning = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& entry : env) putenv(const_cast<char*>(entry.c_str()));
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (whileRunning) whileRunning(pid);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PlayerProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        dir_ = vel::test::makeTempDir("vel-player");
        boxes_ = dir_ / "boxes.log";
    }

    fs::path seal(const std::vector<std::string>& how) {
        fs::path out = dir_ / ("player-" + std::to_string(++sealed_));
        std::vector<std::string> argv = {VEL_SEAL_TOOL, "--player", VEL_PLAYER, "--output", out.string()};
        argv.insert(argv.end(), how.begin(), how.end());
        EXPECT_EQ(runProgram(argv, {}), 0) << "sealing failed";
        return out;
    }

    fs::path sealDocument(const std::string& json) {
        fs::path doc = dir_ / ("doc-" + std::to_string(sealed_ + 1) + ".json");
        writeFile(doc, json);
        return seal({"--document", doc.string()});
    }

    int play(const fs::path& player, std::vector<std::string> args = {"--silent"},
             const std::function<void(pid_t)>& whileRunning = {}) {
        std::vector<std::string> argv = {player.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, {"VELMARON_BOX_LOG=" + boxes_.string(), "DISPLAY=" + server_.display()}, 20s,
                          whileRunning);
    }

    std::string boxes() { return readFile(boxes_); }

    vel::test::XvfbServer server_{1280, 800};
    fs::path dir_;
    fs::path boxes_;
    int sealed_ = 0;

};

std::string document(const std::string& events, const std::string& extra = "") {
    return R"({"format": 14, "title": "Demo")" + extra + R"(, "recording": {"version": 4, "events": [)" + events +
           "]}}";
}

TEST_F(PlayerProgram, MacroThatFinishesExitsZero) {
    auto player = sealDocument(document(R"({"t": "comment", "text": "nothing to do"}, {"t": "sleep", "s": 0.05})"));
    EXPECT_EQ(play(player), 0);
    EXPECT_EQ(boxes(), "");
}

TEST_F(PlayerProgram, UnplayableMacrosExitTwoWithTheirBoxes) {
    const std::string templateBox =
        "Velmaron|information|ok|This is the Velmaron player template and it has no macro in it.\\n\\n"
        "Use \"Export as Program\" in Velmaron to make a runnable copy.\n";
    EXPECT_EQ(play(VEL_PLAYER), 2);
    EXPECT_EQ(boxes(), templateBox) << "the template box shows even under --silent";
    fs::remove(boxes_);

    EXPECT_EQ(play(seal({"--empty"})), 2);
    EXPECT_EQ(boxes(), templateBox) << "an empty section is no macro";
    fs::remove(boxes_);

    fs::path tenBytes = dir_ / "ten-bytes";
    writeFile(tenBytes, "0123456789");
    EXPECT_EQ(play(seal({"--raw-file", tenBytes.string()})), 2);
    EXPECT_EQ(boxes().rfind("Velmaron|error|ok|The macro in this program could not be read: ", 0), 0u) << boxes();
    fs::remove(boxes_);

    // One flipped bit in the sealed text.
    fs::path container = dir_ / "container.txt";
    fs::path doc = dir_ / "good.json";
    writeFile(doc, document(R"({"t": "comment"})"));
    seal({"--document", doc.string(), "--container-out", container.string()});
    std::string text = readFile(container);
    ASSERT_GT(text.size(), 40u);
    text[text.size() - 8] = text[text.size() - 8] == 'A' ? 'B' : 'A';
    fs::path flipped = dir_ / "flipped";
    writeFile(flipped, text);
    EXPECT_EQ(play(seal({"--raw-file", flipped.string()})), 2);
    EXPECT_EQ(boxes().rfind("Velmaron|error|ok|The macro in this program could not be read: ", 0), 0u) << boxes();
    fs::remove(boxes_);

    // A document error shows its box only under --verbose.
    auto newer = sealDocument(R"({"format": 99, "recording": {"events": []}})");
    EXPECT_EQ(play(newer, {"--controls"}), 2);
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(play(newer, {"--verbose"}), 2);
    EXPECT_EQ(boxes(),
              "Velmaron|error|ok|this macro was exported by a newer version of Velmaron (format 99) and cannot be "
              "played here.\n");
    fs::remove(boxes_);

    auto empty = sealDocument(document(""));
    EXPECT_EQ(play(empty), 2);
    EXPECT_EQ(boxes(), "") << "headless without --verbose only logs";
    EXPECT_EQ(play(empty, {"--verbose"}), 2);
    EXPECT_EQ(boxes(), "Velmaron|warning|ok|\"Demo\" contains no steps.\n");
}

TEST_F(PlayerProgram, RunThatEndsWithAnErrorExitsFour) {
    auto player = sealDocument(document(R"({"t": "goto", "target": "nowhere"})"));
    EXPECT_EQ(play(player), 4);
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_EQ(boxes().rfind("Velmaron|warning|ok|\"Demo\" stopped: ", 0), 0u) << boxes();
}

// Presses a key on the private server through XTest.
void pressKey(const std::string& display, KeySym keysym) {
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// True while the process exists and has not ended (an ended child stays a zombie until it is waited for).
bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    return static_cast<bool>(stat >> number >> name >> state) && state != "Z";
}

// Waits until the player watches for termination signals: its watcher thread exists.
bool waitForSignalWatcher(pid_t pid, std::chrono::milliseconds timeout = 10s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        std::error_code ignored;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name == "vel-signals") return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(PlayerProgram, StopKeyEndsAnEndlessRunWithExitZero) {
    auto player = sealDocument(document(R"({"t": "sleep", "s": 0.05})", R"(, "repeat": 0)"));
    auto started = std::chrono::steady_clock::now();
    // The key only works once the player has taken it, so it is pressed until the player ends.
    int code = play(player, {"--silent"}, [&](pid_t pid) {
        for (int i = 0; i < 50 && isRunning(pid); ++i) {
            std::this_thread::sleep_for(200ms);
            pressKey(server_.display(), XK_F6);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(PlayerProgram, TerminationSignalStopsTheRunLikeTheStopKey) {
    auto player = sealDocument(document(R"({"t": "sleep", "s": 0.05})", R"(, "repeat": 0)"));
    int code = play(player, {"--silent"}, [](pid_t pid) {
        EXPECT_TRUE(waitForSignalWatcher(pid));
        std::this_thread::sleep_for(300ms);  // into the endless run
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(code, 0);
}

// Another client holds the stop key: the raw-key hook takes it instead, so the macro runs with the key as
// configured and nothing is reported. (Keys injected through XTest never reach that hook, by design, so the
// hook's stop itself is covered by the hot-key tests with a second input source.)
TEST_F(PlayerProgram, StopKeyHeldByAnotherClientIsTakenByTheHook) {
    Display* holder = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(holder, nullptr);
    XGrabKey(holder, XKeysymToKeycode(holder, XK_F6), AnyModifier, DefaultRootWindow(holder), True, GrabModeAsync,
             GrabModeAsync);
    XSync(holder, False);
    auto player = sealDocument(document(R"({"t": "sleep", "s": 0.05})"));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0);
    EXPECT_EQ(boxes(), "");
    XCloseDisplay(holder);
}

// Without an X display nothing can be injected: the player refuses to start.
TEST_F(PlayerProgram, ExitsThreeWithoutADisplay) {
    auto player = sealDocument(document(R"({"t": "comment"})"));
    std::vector<std::string> argv = {player.string(), "--silent", "--verbose"};
    EXPECT_EQ(runProgram(argv, {"VELMARON_BOX_LOG=" + boxes_.string(), "DISPLAY=:65000"}), 3);
    EXPECT_EQ(boxes(), "Velmaron|error|ok|\"Demo\" could not start: the system refused to let it send input.\n");
}

// The demo macro against the demo window: what the window received is what the macro says, and no key or
// button is left down afterwards.
TEST_F(PlayerProgram, DemoMacroTypesAndClicksIntoARealWindow) {
    fs::path received = dir_ / "received";
    pid_t target = fork();
    if (target == 0) {
        setenv("DISPLAY", server_.display().c_str(), 1);
        execl(VEL_DEMO_TARGET, VEL_DEMO_TARGET, received.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(received); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // mapped and focused

    auto player = seal({"--document", VEL_DEMO_MACRO});
    EXPECT_EQ(play(player), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(readFile(received), "text=Hello from Velmaron\nclicks=2\n");

    Display* dpy = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(dpy, nullptr);
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(keys[i], 0) << "keys left down in byte " << i;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u) << "a button left down";
    XCloseDisplay(dpy);

    kill(target, SIGTERM);
    waitpid(target, nullptr, 0);
}

// The program starts real commands (only the program links the real launcher).
TEST_F(PlayerProgram, CommandStepsRunThroughTheShell) {
    fs::path marker = dir_ / "marker";
    auto player = sealDocument(document(R"({"t": "runcommand", "cmd": "printf 'ran %s' \"$HOME\" > ')" +
                                        marker.string() + R"('", "wait": true, "timeout": 5000})"));
    EXPECT_EQ(play(player), 0);
    EXPECT_EQ(readFile(marker).rfind("ran /", 0), 0u) << readFile(marker);
}

// A picture that is not on the screen: the image step captures, gives up at its time-out and, with abort set,
// ends the run with its error; the capture thread is stopped on the way out.
TEST_F(PlayerProgram, ImageStepThatGivesUpEndsTheRunWithExitFour) {
    vel::Image crop;
    crop.width = 12;
    crop.height = 12;
    for (int i = 0; i < 144; ++i) crop.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 997 % 251) << 8 | 200u);
    const std::string png = vel::encodeBase64(vel::encodePng(crop));
    const std::string crops = R"(, "crops": {"crops": [{"name": "Logo", "x": 5, "y": 5, "w": 12, "h": 12, "png": ")" +
                              png + R"("}]})";
    auto player = sealDocument(
        document(R"({"t": "waitimage", "image": "logo", "timeout": 300, "abort": true})", crops));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_EQ(boxes().rfind("Velmaron|warning|ok|\"Demo\" stopped: ", 0), 0u) << boxes();
    EXPECT_NE(boxes().find("\"logo\" not found within 300 ms"), std::string::npos) << boxes();
}

// A crop of one flat colour can never be found: a click-image step on a white crop (one whose floating-point
// spread is a few millionths, not 0) gives up at its time-out instead of clicking anywhere.
TEST_F(PlayerProgram, FlatCropIsNeverFoundNorClicked) {
    vel::Image crop;
    crop.width = 44;
    crop.height = 34;
    crop.pixels.assign(44 * 34, 0xFFFFFFFFu);
    // Something to search through: a window of noise, nothing white in it.
    vel::Image busy;
    busy.width = 400;
    busy.height = 300;
    for (int i = 0; i < 400 * 300; ++i) {
        busy.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7919 % 16777213) % 0xE0E0E0u);
    }
    Display* dpy = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Window shown = vel::test::makeTestWindow(dpy, 100, 100, busy.width, busy.height, 0);
    const Pixmap pixmap = vel::test::paintPicture(dpy, shown, busy);
    XMapRaised(dpy, shown);
    XSync(dpy, False);
    std::this_thread::sleep_for(100ms);

    const std::string crops = R"(, "crops": {"crops": [{"name": "White", "w": 44, "h": 34, "png": ")" +
                              vel::encodeBase64(vel::encodePng(crop)) + R"("}]})";
    auto player = sealDocument(
        document(R"({"t": "clickimage", "image": "white", "timeout": 300, "abort": true})", crops));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_NE(boxes().find("\"white\" not found within 300 ms"), std::string::npos) << boxes();
    XSync(dpy, False);
    XEvent event;
    EXPECT_FALSE(XCheckWindowEvent(dpy, shown, ButtonPressMask, &event)) << "clicked the noise window";
    XFreePixmap(dpy, pixmap);
    XCloseDisplay(dpy);
}

// The program starts without OpenCV: the screen searches live in a module it carries and loads on first use.
TEST(PlayerProgramFile, StartsWithoutLoadingOpenCv) {
    FILE* pipe = popen(("readelf -d '" + std::string(VEL_PLAYER) + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) dynamic.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_NE(dynamic.find("libX11"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("opencv"), std::string::npos) << dynamic;
}

// The searches through the program's own vision module: a picture and a green patch shown on the screen are
// found and clicked at their centres.
TEST_F(PlayerProgram, ImageAndColourStepsFindAndClickWhatTheScreenShows) {
    vel::Image picture;
    picture.width = 24;
    picture.height = 16;
    for (int i = 0; i < 24 * 16; ++i) picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7919 % 16777213));

    Display* dpy = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Window shown = vel::test::makeTestWindow(dpy, 300, 200, picture.width, picture.height, 0);
    const Pixmap pixmap = vel::test::paintPicture(dpy, shown, picture);
    const Window green = vel::test::makeTestWindow(dpy, 700, 500, 30, 20, 0x00FF00);
    XMapRaised(dpy, shown);
    XMapRaised(dpy, green);
    XSync(dpy, False);
    std::this_thread::sleep_for(100ms);

    const std::string crops = R"(, "crops": {"crops": [{"name": "Logo", "w": 24, "h": 16, "png": ")" +
                              vel::encodeBase64(vel::encodePng(picture)) + R"("}]})";
    auto player = sealDocument(document(
        R"({"t": "clickimage", "image": "logo", "timeout": 5000, "abort": true},)"
        R"( {"t": "clickcolor", "hsv": [50, 200, 200, 70, 255, 255], "timeout": 5000, "abort": true})",
        crops));
    EXPECT_EQ(play(player), 0) << boxes();

    auto pressAt = [&](Window target) {
        XSync(dpy, False);
        XEvent event;
        if (!XCheckWindowEvent(dpy, target, ButtonPressMask, &event)) return std::string("no press");
        return std::to_string(event.xbutton.x) + "," + std::to_string(event.xbutton.y);
    };
    EXPECT_EQ(pressAt(shown), "12,8");
    EXPECT_EQ(pressAt(green), "15,10");
    XFreePixmap(dpy, pixmap);
    XCloseDisplay(dpy);
}

// Without its search module a program would report every picture as not found: a macro that searches the
// screen ends with the reason instead.
TEST_F(PlayerProgram, MacroThatSearchesTheScreenStopsWithTheReasonWithoutTheSearchModule) {
    const fs::path bare = dir_ / "player-without-searches";
    ASSERT_EQ(runProgram({VEL_OBJCOPY, "--remove-section", ".velrsrc.VISIONMODULE.1", VEL_PLAYER, bare.string()}, {}),
              0);
    const fs::path doc = dir_ / "colour.json";
    writeFile(doc, document(R"({"t": "clickcolor", "hsv": [50, 200, 200, 70, 255, 255], "timeout": 100})"));
    const fs::path player = dir_ / "sealed-without-searches";
    ASSERT_EQ(runProgram({VEL_SEAL_TOOL, "--player", bare.string(), "--output", player.string(), "--document",
                          doc.string()},
                         {}),
              0);
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_EQ(boxes().rfind("Velmaron|warning|ok|\"Demo\" stopped: its screen searches are unavailable (", 0), 0u)
        << boxes();
}

// A real box from the real program: the box child loads the message-box module the program carries, shows
// the step's text, and the run goes on once it is answered.
TEST_F(PlayerProgram, MessageBoxStepShowsARealBoxFromTheProgramsOwnModule) {
    fs::path geometry = dir_ / "geometry";
    auto player = sealDocument(document(R"({"t": "messagebox", "text": "Hello"}, {"t": "comment"})"));
    std::vector<std::string> argv = {player.string(), "--silent"};
    int code = runProgram(argv, {"VELMARON_BOX_GEOMETRY=" + geometry.string(), "DISPLAY=" + server_.display()}, 20s,
                          [&](pid_t) {
                              const auto ok = vel::test::waitForBoxButton(geometry, "ok", 10s);
                              ASSERT_TRUE(ok.has_value()) << "the box did not appear";
                              Display* dpy = XOpenDisplay(server_.display().c_str());
                              vel::test::clickAt(dpy, ok->first, ok->second);
                              XSync(dpy, False);
                              XCloseDisplay(dpy);
                          });
    EXPECT_EQ(code, 0);
}

}  // namespace
