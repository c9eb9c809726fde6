// End-to-end tests of the player program: players are sealed with the sealing tool, started as real
// processes on a private X server, and their boxes recorded to a file instead of shown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <gtest/gtest.h>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "foundation/json_parser.h"
#include "foundation/text.h"
#include "support/box_geometry.h"
#include "support/https_test_server.h"
#include "support/program_run.h"
#include "support/large_pictures.h"
#include "support/program_run.h"
#include "support/recorded_request.h"
#include "support/rendered_text.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_server.h"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include "support/x11_test_windows.h"
#include "support/x_receiver.h"
#include "platform/files/program_resources.h"
#include "platform/x11_input/x11_server_actions.h"
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

using vel::test::readFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program with extra environment entries (a name alone removes that variable), its standard error
// written to a file when one is named; returns its exit code, 128 + the signal that ended it, or -1 when it had
// to be killed.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::chrono::milliseconds timeout = 20s, const std::function<void(pid_t)>& whileRunning = {},
               const fs::path& standardError = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& entry : env) putenv(const_cast<char*>(entry.c_str()));
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        if (!standardError.empty()) {
            const int err = open(standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
        }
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
        std::vector<std::string> env = {"VELMARON_BOX_LOG=" + boxes_.string(),
                                        "VELMARON_WINDOW_LOG=" + (dir_ / "window.log").string(),
                                        "DISPLAY=" + server_.display()};
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        return runProgram(argv, env, 20s, whileRunning, dir_ / "stderr.txt");
    }

    std::string boxes() { return readFile(boxes_); }
    // What the last player started by play() wrote to its standard error.
    std::string standardError() { return readFile(dir_ / "stderr.txt"); }

    vel::test::XvfbServer server_{1280, 800};
    fs::path dir_;
    fs::path boxes_;
    std::vector<std::string> extraEnv_;  // for every player this test starts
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
    EXPECT_EQ(standardError(), "") << "a run that goes well says nothing";
}

TEST_F(PlayerProgram, UnplayableMacrosExitTwoWithTheirBoxes) {
    const std::string templateBox =
        "Velmaron|information|ok|This is the Velmaron player template and it has no macro in it.\\n\\n"
        "Use \"Export as Program\" in Velmaron to make a runnable copy.\n";
    EXPECT_EQ(play(VEL_PLAYER), 2);
    EXPECT_EQ(boxes(), templateBox) << "the template box shows even under --silent";
    EXPECT_EQ(standardError(),
              "This is the Velmaron player template and it has no macro in it. "
              "Use \"Export as Program\" in Velmaron to make a runnable copy.\n")
        << "one line, its paragraphs joined";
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
    // The sealing tool refuses such a document; a newer exporter's file could still reach a player.
    const fs::path newerDocument = dir_ / "newer.json";
    writeFile(newerDocument, R"({"format": 99, "recording": {"events": []}})");
    auto newer = seal({"--unchecked-document", newerDocument.string()});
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
    EXPECT_EQ(standardError(), "\"Demo\" contains no steps.\n") << "and says why on standard error";
    EXPECT_EQ(play(empty, {"--verbose"}), 2);
    EXPECT_EQ(boxes(), "Velmaron|warning|ok|\"Demo\" contains no steps.\n");
}

// An interrupted copy leaves a program whose code is whole but whose carried modules and section table are
// cut off: it must say it is damaged, not that it is the empty template.
TEST_F(PlayerProgram, SealedFileCutShortSaysItIsDamaged) {
    const fs::path whole = sealDocument(document(R"({"t": "comment"})"));
    std::vector<std::uint8_t> module;
    std::string error;
    ASSERT_TRUE(vel::platform::readResourceFromFile(whole.string(), "WINDOWMODULE", 1, module, error)) << error;
    const std::string bytes = readFile(whole);
    const std::size_t moduleAt = bytes.find(std::string(module.begin(), module.begin() + 4096));
    ASSERT_NE(moduleAt, std::string::npos);

    const fs::path cut = dir_ / "cut-player";
    writeFile(cut, bytes.substr(0, moduleAt + module.size() / 2));
    fs::permissions(cut, fs::perms::owner_all);
    EXPECT_EQ(play(cut), 2);
    EXPECT_EQ(boxes(),
              "Velmaron|error|ok|The macro in this program could not be read: this program file is damaged or "
              "incomplete (an interrupted copy leaves it so); copy it again.\n");
}

TEST_F(PlayerProgram, RunThatEndsWithAnErrorExitsFour) {
    auto player = sealDocument(document(R"({"t": "goto", "target": "nowhere"})"));
    const std::string reason = "\"Demo\" stopped: no step labeled \"nowhere\" to jump to";
    EXPECT_EQ(play(player), 4);
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(standardError(), reason + "\n") << "the reason where a headless run is watched";
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_EQ(boxes(), "Velmaron|warning|ok|" + reason + "\n");
    EXPECT_EQ(standardError(), reason + "\n") << "the same with its box";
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

bool isRunning(pid_t pid) { return vel::test::processRuns(pid); }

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

// The state letter of a process: R, S, T (stopped)...
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    return stat >> number >> name >> state ? state[0] : '?';
}

// The macro's own press of its stop key is input for the window it works in, not a stop.
TEST_F(PlayerProgram, MacroPressingItsOwnStopKeyRunsOnAndTheWindowGetsTheKey) {
    vel::test::XReceiver window(server_.display());
    ASSERT_TRUE(window.ok());
    auto player = sealDocument(
        document(R"({"t": "keypress", "key": "f6", "dwell": 20}, {"t": "typetext", "text": "ran on"})"));
    EXPECT_EQ(play(player), 0);
    std::vector<XEvent> events = window.collect();
    EXPECT_EQ(window.typed(events), U"ran on");
    size_t f6 = 0;
    for (const XEvent& event : vel::test::XReceiver::ofType(events, KeyPress)) f6 += event.xkey.keycode == 64 + 8;
    EXPECT_EQ(f6, 1u);
    EXPECT_TRUE(window.nothingPressed());
}

// While the macro holds Shift, the user's F6 arrives as Shift+F6 at the X server: it still stops the run, and
// the run's end lets go of the Shift.
TEST_F(PlayerProgram, StopKeyStopsARunThatHoldsShift) {
    vel::test::XReceiver window(server_.display());
    ASSERT_TRUE(window.ok());
    auto player = sealDocument(document(
        R"({"t": "keydown", "key": "lshift"}, {"t": "sleep", "s": 8}, {"t": "keyup", "key": "lshift"})"));
    auto started = std::chrono::steady_clock::now();
    int code = play(player, {"--silent"}, [&](pid_t pid) {
        for (int i = 0; i < 40 && isRunning(pid); ++i) {
            std::this_thread::sleep_for(200ms);
            if (i >= 3) pressKey(server_.display(), XK_F6);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    window.collect();
    EXPECT_TRUE(window.nothingPressed());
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

// True once every one of the keys is down at the server, within the timeout.
bool keysGoDown(const std::string& display, std::vector<KeySym> keysyms, std::chrono::milliseconds timeout = 10s) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    bool down = false;
    for (auto end = std::chrono::steady_clock::now() + timeout; !down && std::chrono::steady_clock::now() < end;) {
        char keys[32];
        XQueryKeymap(dpy, keys);
        down = std::all_of(keysyms.begin(), keysyms.end(), [&](KeySym keysym) {
            const KeyCode code = XKeysymToKeycode(dpy, keysym);
            return ((keys[code / 8] >> (code % 8)) & 1) != 0;
        });
        if (!down) std::this_thread::sleep_for(10ms);
    }
    XCloseDisplay(dpy);
    return down;
}

// Waits for the process to end (it stays a zombie for the runner to collect); how long that took.
std::chrono::milliseconds timeToEnd(pid_t pid, std::chrono::milliseconds limit = 10s) {
    const auto start = std::chrono::steady_clock::now();
    while (isRunning(pid) && std::chrono::steady_clock::now() - start < limit) std::this_thread::sleep_for(2ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Whether the console switch Ctrl+Alt+F6 of the standard keymap is in place.
bool f6SwitchesConsoles(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    vel::platform::XkbDescHandle xkb = vel::platform::readKeyActions(dpy);
    const unsigned f6 = XKeysymToKeycode(dpy, XK_F6);
    std::optional<vel::platform::KeyPlace> place =
        xkb ? vel::platform::keyPlace(xkb.get(), f6, ControlMask | Mod1Mask, 0) : std::nullopt;
    const bool switches = place && vel::platform::hasServerAction(xkb.get(), *place);
    XCloseDisplay(dpy);
    return switches;
}

// Ctrl+Alt+F1..F12 belong to the X server in the standard keymap, which takes the press before any grab.
// While the macro holds Ctrl+Alt the player takes that action off F6, so the user's F6 still stops it, and
// gives the action back when it ends.
TEST_F(PlayerProgram, StopKeyStopsARunThatHoldsCtrlAndAlt) {
    ASSERT_TRUE(f6SwitchesConsoles(server_.display())) << "Xvfb's standard keymap";
    vel::test::XReceiver window(server_.display());
    ASSERT_TRUE(window.ok());
    const auto keyboardBefore = window.keyboard();
    auto player = sealDocument(document(
        R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "sleep", "s": 6})"));
    std::chrono::milliseconds stopped{};
    int code = play(player, {"--silent"}, [&](pid_t pid) {
        ASSERT_TRUE(keysGoDown(server_.display(), {XK_Control_L, XK_Alt_L}));
        pressKey(server_.display(), XK_F6);
        stopped = timeToEnd(pid);
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(stopped, 2s) << "the macro ran on to its end";
    window.collect();
    EXPECT_TRUE(window.nothingPressed());
    EXPECT_EQ(window.keyboard(), keyboardBefore);
    EXPECT_TRUE(f6SwitchesConsoles(server_.display()));
}

// A stop key of Ctrl+Alt+F6 could never be pressed: it is not taken, and the player says which key stops it.
TEST_F(PlayerProgram, StopKeyOfAConsoleSwitchMovesToItsNextForm) {
    auto player = sealDocument(document(R"({"t": "sleep", "s": 0.05})", R"(, "stopkey": "ctrl+alt+f6")"));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0);
    EXPECT_EQ(boxes(), "Velmaron|information|ok|\"Demo\" is about to run.\\n\\nCtrl+Alt+F6 was unavailable on this "
                       "computer, so press Ctrl+Alt+Shift+F6 to stop it.\n");
}

// What is wrong with the key events a window saw: a release without its press, or a press never released.
std::string unpairedKeys(const std::vector<XEvent>& events) {
    std::map<unsigned, int> down;
    std::string faults;
    for (const XEvent& event : events) {
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        int& count = down[event.xkey.keycode];
        if (event.type == KeyPress) {
            ++count;
        } else if (--count < 0) {
            faults += "release of keycode " + std::to_string(event.xkey.keycode) + " without its press; ";
            count = 0;
        }
    }
    for (auto [keycode, count] : down)
        if (count > 0) faults += "keycode " + std::to_string(keycode) + " pressed and never released; ";
    return faults;
}

// The user holds the stop key a moment, as users do. While the macro holds Ctrl, the window saw the macro's
// Ctrl press, so it must see its release, which the player sends while the X server still gives every key to
// the stop key's grab; and whether the macro holds anything or not, the window must see no part of F6, whose
// release may come after the run has ended.
TEST_F(PlayerProgram, FocusedWindowGetsBothHalvesOfEveryKeyAtAStop) {
    struct Case {
        const char* macro;
        std::vector<KeySym> held;
    };
    for (const Case& c : {Case{R"({"t": "keydown", "key": "lctrl"}, {"t": "sleep", "s": 8})", {XK_Control_L}},
                          Case{R"({"t": "sleep", "s": 8})", {}}}) {
        SCOPED_TRACE(c.macro);
        vel::test::XReceiver window(server_.display());
        ASSERT_TRUE(window.ok());
        auto player = sealDocument(document(c.macro));
        int code = play(player, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(c.held.empty() ? waitForSignalWatcher(pid) : keysGoDown(server_.display(), c.held));
            std::this_thread::sleep_for(200ms);  // the stop key is taken before the run begins
            Display* user = XOpenDisplay(server_.display().c_str());
            ASSERT_NE(user, nullptr);
            const KeyCode f6 = XKeysymToKeycode(user, XK_F6);
            XTestFakeKeyEvent(user, f6, True, 0);
            XSync(user, False);
            std::this_thread::sleep_for(300ms);
            XTestFakeKeyEvent(user, f6, False, 0);
            XSync(user, False);
            XCloseDisplay(user);
            timeToEnd(pid);
        });
        EXPECT_EQ(code, 0);
        const std::vector<XEvent> events = window.collect();
        EXPECT_EQ(unpairedKeys(events), "");
        size_t keyEvents = 0;
        for (const XEvent& event : events) {
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            EXPECT_NE(event.xkey.keycode, 64u + 8) << "F6 belongs to the player";
            ++keyEvents;
        }
        EXPECT_EQ(keyEvents, 2 * c.held.size()) << "the macro's keys, pressed and released";
        EXPECT_TRUE(window.nothingPressed());
    }
}

// The user's keyboard: a connection of its own, opened before the player floods the server with keystrokes (a
// real keyboard's input never waits behind a client's requests), pressing and releasing keys through XTest.
class UserKeyboard {
public:
    explicit UserKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~UserKeyboard() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, 0);
        XSync(display_, False);
    }

    // The server's time now: the time of a change to a window of this connection, which the server makes after
    // every request sent before it (a key pressed just before, say).
    unsigned long serverTime() {
        if (stamp_ == 0) {
            stamp_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(display_, stamp_, PropertyChangeMask);
        }
        XChangeProperty(display_, stamp_, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XEvent event;
        do XWindowEvent(display_, stamp_, PropertyChangeMask, &event);
        while (event.type != PropertyNotify);
        return event.xproperty.time;
    }

private:
    Display* display_;
    Window stamp_ = 0;
};

// Reads the window's events into `events` until it has typed something or timeoutMs passed.
bool textBegins(vel::test::XReceiver& window, std::vector<XEvent>& events, int timeoutMs = 10000) {
    std::vector<XEvent> more =
        window.collectUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), true);
    events.insert(events.end(), more.begin(), more.end());
    return !window.typedText.empty();
}

bool anyF6(const std::vector<XEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const XEvent& event) {
        return (event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == 64u + 8;
    });
}

// Whatever the macro holds or types, and however the user presses the stop key, the focused window gets a
// release for every press and no release without its press, and the player ends within about 3 s of the press.
TEST_F(PlayerProgram, FocusedWindowGetsWholeKeyPairsWhereverTheStopLands) {
    struct Case {
        const char* name;
        std::string macro;
        std::vector<KeySym> held;  // down before the stop, or a text under way when none
        int delayMs;               // from the text's first character or the held keys to the press
        int holdMs;                // of F6
        int secondPressMs;         // after the first press, 0 for none
    };
    std::string cyrillic, ascii;
    for (int i = 0; i < 400; ++i) cyrillic += vel::codePointToUtf8(0x430 + i % 32);
    for (int i = 0; i < 20000; ++i) ascii += "the quick brown fox jumps over the lazy dog "[i % 44];
    const std::string sleep = R"({"t": "sleep", "s": 20})";
    const auto text = [](const std::string& t) { return R"({"t": "typetext", "text": ")" + t + R"("})"; };
    const std::vector<Case> cases{
        {"Cyrillic text under a held Ctrl", R"({"t": "keydown", "key": "lctrl"}, )" + text(cyrillic) + ", " + sleep, {}, 30, 40, 0},
        {"Cyrillic text under a held Shift", R"({"t": "keydown", "key": "lshift"}, )" + text(cyrillic) + ", " + sleep, {}, 30, 40, 0},
        {"fast ASCII text", text(ascii) + ", " + sleep, {}, 50, 40, 0},
        {"F6 held 8 s over a held Ctrl", R"({"t": "keydown", "key": "lctrl"}, )" + sleep, {XK_Control_L}, 200, 8000, 0},
        {"F6 twice 45 ms apart over a text", text(ascii) + ", " + sleep, {}, 50, 20, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vel::test::XReceiver window(server_.display());
        ASSERT_TRUE(window.ok());
        auto player = sealDocument(document(c.macro));
        UserKeyboard user(server_.display());
        ASSERT_TRUE(user.ok());
        std::vector<XEvent> events;
        std::chrono::milliseconds pressToEnd{};
        int code = play(player, {"--silent"}, [&](pid_t pid) {
            if (c.held.empty()) {
                ASSERT_TRUE(textBegins(window, events)) << "the text never began";
            } else {
                ASSERT_TRUE(keysGoDown(server_.display(), c.held));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            const auto pressed = std::chrono::steady_clock::now();
            user.key(XK_F6, true);
            if (c.secondPressMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
                user.key(XK_F6, false);
                std::this_thread::sleep_until(pressed + std::chrono::milliseconds(c.secondPressMs));
                user.key(XK_F6, true);
            }
            // Held long, the player ends while the key is still down.
            const auto release = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.holdMs);
            while (isRunning(pid) && std::chrono::steady_clock::now() < release) std::this_thread::sleep_for(2ms);
            if (!isRunning(pid))
                pressToEnd = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
            std::this_thread::sleep_until(release);
            user.key(XK_F6, false);
            if (pressToEnd.count() == 0) {
                timeToEnd(pid);
                pressToEnd = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
            }
        });
        EXPECT_EQ(code, 0);
        std::vector<XEvent> rest = window.collect(200);
        events.insert(events.end(), rest.begin(), rest.end());
        std::cout << "[ measured ] " << c.name << ": the player ended " << pressToEnd.count() << " ms after the press\n";
        EXPECT_LT(pressToEnd, 3500ms);
        EXPECT_FALSE(anyF6(events)) << "F6 reached the window";
        EXPECT_EQ(unpairedKeys(events), "");
        EXPECT_TRUE(window.nothingPressed());
    }
}

// How a long text is stopped.
enum class Stop { Key, Terminate, Interrupt };

class LongTextStop : public PlayerProgram, public testing::WithParamInterface<Stop> {};

// A text of 800 characters, 190 of them distinct characters off the keymap, takes many seconds (typing waits
// for borrowed keycodes to settle). A stop one second in ends it at once: the next step never types, no key is
// left down and the keymap is as it was.
TEST_P(LongTextStop, EndsTheTextAtOnce) {
    std::string text;
    for (int i = 0; i < 800; ++i) text += i % 5 == 4 ? std::string(" ") : vel::codePointToUtf8(0x4E00 + (i * 7) % 190);
    vel::test::XReceiver window(server_.display());
    ASSERT_TRUE(window.ok());
    const auto keyboardBefore = window.keyboard();
    auto player = sealDocument(
        document(R"({"t": "typetext", "text": ")" + text + R"("}, {"t": "typetext", "text": "AFTER"})"));
    std::chrono::milliseconds ended{};
    int code = play(player, {"--silent"}, [&](pid_t pid) {
        ASSERT_TRUE(waitForSignalWatcher(pid));
        window.readText(1, 10000);
        ASSERT_FALSE(window.typedText.empty()) << "the text never began";
        std::this_thread::sleep_for(1s);
        if (GetParam() == Stop::Key)
            pressKey(server_.display(), XK_F6);
        else
            kill(pid, GetParam() == Stop::Terminate ? SIGTERM : SIGINT);
        ended = timeToEnd(pid);
    });
    EXPECT_EQ(code, 0);
    std::cout << "[ measured ] the player ended " << ended.count() << " ms after the stop\n";
    EXPECT_LT(ended, 1s) << "the text ran on";
    window.collect();
    EXPECT_EQ(window.typedText.find_first_of(U"AFTER"), std::u32string::npos) << "the next step typed";
    EXPECT_LT(window.typedText.size(), 700u);
    EXPECT_TRUE(window.nothingPressed());
    EXPECT_EQ(window.keyboard(), keyboardBefore) << "the borrowed keycodes are back";
}

std::string stopName(const testing::TestParamInfo<Stop>& info) {
    const char* const names[] = {"StopKey", "Sigterm", "Sigint"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stops, LongTextStop, testing::Values(Stop::Key, Stop::Terminate, Stop::Interrupt), stopName);

// The player presses modifiers of its own for the characters of a text: Shift for capitals, the third level's
// modifier, with Caps Lock put aside and back. A user's F6 that lands while any of them is down still stops the
// run at once: the focused window never sees F6 nor the next step, and gets whole key pairs.
TEST_F(PlayerProgram, StopKeyStopsALongTextWhateverModifiersItsCharactersNeed) {
    struct Case {
        const char* name;
        const char* layout;  // set on the server before the run, "" for the standard one
        bool capsLock;
        const char* unit;  // repeated to 100,000 characters
    };
    const Case cases[] = {
        {"capitals", "", false, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG "},
        {"capitals under Caps Lock", "", true, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG "},
        {"third level on a German keyboard", "de", false, "MAIL@HOST.DE KOSTET 5\u20ac {X} [Y] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.layout != '\0') {
            vel::test::ProgramOutcome set =
                vel::test::runProgramForOutput({"setxkbmap", "-display", server_.display(), "-layout", c.layout});
            ASSERT_EQ(set.exitCode, 0) << "setxkbmap";
        }
        vel::test::XReceiver window(server_.display());
        ASSERT_TRUE(window.ok());
        if (c.capsLock) {
            XkbLockModifiers(window.display, XkbUseCoreKbd, LockMask, LockMask);
            XSync(window.display, False);
        }
        const auto keyboardBefore = window.keyboard();
        const std::string unit = c.unit;
        const auto unitLength = static_cast<size_t>(
            std::count_if(unit.begin(), unit.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
        std::string text;
        for (size_t length = 0; length < 100000; length += unitLength) text += unit;
        UserKeyboard user(server_.display());
        ASSERT_TRUE(user.ok());
        auto player = sealDocument(
            document(R"({"t": "typetext", "text": ")" + text + R"("}, {"t": "typetext", "text": "#next#"})"));
        std::vector<XEvent> events;
        std::chrono::milliseconds ended{};
        int code = play(player, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(textBegins(window, events)) << "the text never began";
            std::vector<XEvent> more = window.collectUntil(std::chrono::steady_clock::now() + 1s);
            events.insert(events.end(), more.begin(), more.end());
            const auto pressed = std::chrono::steady_clock::now();
            user.key(XK_F6, true);
            std::this_thread::sleep_for(40ms);
            user.key(XK_F6, false);
            timeToEnd(pid);
            ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
        });
        EXPECT_EQ(code, 0);
        std::vector<XEvent> rest = window.collect(200);
        events.insert(events.end(), rest.begin(), rest.end());
        std::cout << "[ measured ] " << c.name << ": the player ended " << ended.count() << " ms after the press, "
                  << window.typedText.size() << " characters typed\n";
        EXPECT_LT(ended, 1s) << "the text ran on";
        EXPECT_EQ(window.typedText.find(U'#'), std::u32string::npos) << "the next step typed";
        EXPECT_FALSE(anyF6(events)) << "F6 reached the window";
        EXPECT_EQ(unpairedKeys(events), "");
        EXPECT_TRUE(window.nothingPressed());
        EXPECT_TRUE(window.keyboardBecomes(keyboardBefore)) << "the keyboard is back as it was";
        if (c.capsLock) {
            XkbLockModifiers(window.display, XkbUseCoreKbd, LockMask, 0);
            XSync(window.display, False);
        }
    }
}

// How many programs hold the console switch off F6 (under Ctrl+Alt) now, as the X server's records say.
size_t holdersOfTheF6Lift(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return 0;
    const unsigned f6 = XKeysymToKeycode(dpy, XK_F6);
    std::set<uint64_t> holders;
    for (const vel::platform::LiftRecord& record : vel::platform::readLiftRecords(dpy))
        if (record.keycode == f6) holders.insert(record.holder);
    XCloseDisplay(dpy);
    return holders.size();
}

bool becomesTrue(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class PlayerEnd : public PlayerProgram, public testing::WithParamInterface<int> {};

// Whatever ends the player, even a signal no program can catch, 1.5 s later nothing it changed on the desktop
// is left: no key down, the keymap as it was (no borrowed keycode, no key's auto-repeat off), the console
// switch back on F6; and the guardian that put it back is gone too.
TEST_P(PlayerEnd, LeavesNothingOfWhatItChanged) {
    const int signal = GetParam();
    ASSERT_TRUE(f6SwitchesConsoles(server_.display())) << "Xvfb's standard keymap";
    std::string text;
    for (int i = 0; i < 800; ++i) text += i % 5 == 4 ? std::string(" ") : vel::codePointToUtf8(0x4E00 + (i * 7) % 190);
    struct Case {
        const char* what;
        std::string events;
        std::vector<KeySym> held;
        bool lifts;  // the macro's modifiers would turn the user's F6 into a console switch
        bool capsLock;  // on before the run: a text sets it aside
    };
    const Case cases[] = {
        {"holding Ctrl, Alt, Shift and X, whose auto-repeat is off while it is held",
         R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "keydown", "key": "lshift"},)"
         R"( {"t": "keydown", "key": "x"}, {"t": "sleep", "s": 8})",
         {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x}, false, false},
        {"in the middle of a text that borrowed keycodes, Ctrl and Alt held",
         R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "typetext", "text": ")" + text +
             R"("}, {"t": "sleep", "s": 8})",
         {}, true, true},  // Ctrl and Alt are let go for the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vel::test::XReceiver window(server_.display());
        ASSERT_TRUE(window.ok());
        XkbLockModifiers(window.display, XkbUseCoreKbd, LockMask, c.capsLock ? LockMask : 0);
        XSync(window.display, False);
        const auto keyboardBefore = window.keyboard();
        auto player = sealDocument(document(c.events));
        pid_t guardian = -1;
        int code = play(player, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(keysGoDown(server_.display(), c.held));
            if (std::find(c.held.begin(), c.held.end(), XK_x) != c.held.end()) {
                EXPECT_FALSE(window.keyAutoRepeats(XKeysymToKeycode(window.display, XK_x))) << "the server repeats X";
            }
            if (c.lifts) {
                ASSERT_TRUE(becomesTrue([&] { return !f6SwitchesConsoles(server_.display()); })) << "never lifted";
            }
            if (c.events.find("typetext") != std::string::npos) window.readText(1, 10000);  // under way
            std::this_thread::sleep_for(300ms);
            guardian = vel::test::awaitChildNamed(pid, "velmaron-guard");
            kill(pid, signal);
            timeToEnd(pid);
            // Put back by the player, or by its guardian, which then ends: its end is the moment to look.
            EXPECT_TRUE(becomesTrue([&] { return !vel::test::processRuns(guardian); })) << "the guardian outlived its work";
            window.collect();
            EXPECT_TRUE(window.nothingPressed());
            EXPECT_EQ(window.keyboard(), keyboardBefore) << "keymap, locks (Caps Lock) and auto-repeat as before";
            EXPECT_TRUE(f6SwitchesConsoles(server_.display()));
            EXPECT_EQ(holdersOfTheF6Lift(server_.display()), 0u);
        });
        EXPECT_EQ(code, signal == SIGKILL ? 128 + SIGKILL : 0);
        ASSERT_GT(guardian, 0) << "no guardian while the player held keys";
    }
}

std::string signalName(const testing::TestParamInfo<int>& info) { return sigabbrev_np(info.param); }

INSTANTIATE_TEST_SUITE_P(Signals, PlayerEnd, testing::Values(SIGHUP, SIGQUIT, SIGKILL), signalName);

// The window's events, read as they come on a thread of their own, so that a keystroke is looked up in the
// keymap of the moment it arrives even while the test waits for the player (a borrowed keycode goes back soon
// after its last use). The test asks the server about its state on connections of its own.
class EventLog {
public:
    explicit EventLog(const std::string& display) : window_(display) {
        if (window_.ok()) reader_ = std::thread([this] { read(); });
    }
    ~EventLog() {
        done_ = true;
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return window_.ok(); }
    Window window() const { return window_.window; }

    std::vector<XEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::u32string typed() const {
        std::lock_guard lock(mutex_);
        return typed_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    size_t countOf(const std::function<bool(const XEvent&)>& matches) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), matches));
    }
    // Waits until no event has come for 200 ms.
    void awaitQuiet() const {
        for (size_t before = count();; before = count()) {
            std::this_thread::sleep_for(200ms);
            if (count() == before) return;
        }
    }
    // Waits for an event from `from` on that `matches`.
    bool arrives(const std::function<bool(const XEvent&)>& matches, size_t from = 0,
                 std::chrono::milliseconds timeout = 10s) const {
        return becomesTrue(
            [&] {
                std::lock_guard lock(mutex_);
                return std::any_of(events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())),
                                   events_.end(), matches);
            },
            timeout);
    }

private:
    void read() {
        while (!done_) {
            // In slices of time, not until a pause: a long text never pauses, and tests watch it as it comes.
            std::vector<XEvent> more = window_.collectUntil(std::chrono::steady_clock::now() + 20ms);
            std::lock_guard lock(mutex_);
            events_.insert(events_.end(), more.begin(), more.end());
            typed_ = window_.typedText;
        }
    }

    vel::test::XReceiver window_;
    mutable std::mutex mutex_;
    std::vector<XEvent> events_;
    std::u32string typed_;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

bool isKey(const XEvent& event, int type, unsigned keycode) {
    return event.type == type && event.xkey.keycode == keycode;
}

// A hot key pressed in the middle of a long text, in the player's window run by --controls --run: the pause key,
// and again to go on, costs the text nothing (the keystrokes the X server gave the player while it held the
// keyboard are typed again), and no half of the pause key reaches the window; the stop key ends the text at
// its press: what the window got is the start of the text, and no key of it was pressed after the stop key's.
TEST_F(PlayerProgram, HotkeyPressedAmidALongTextInTheWindowCostsItNothing) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "the quick brown fox jumps over the lazy dog "[i % 44];
    const std::u32string whole = vel::utf8ToUtf32(text);
    // A moment first, for the player's window to come up before the text.
    auto player = sealDocument(document(R"({"t": "sleep", "s": 1}, {"t": "typetext", "text": ")" + text + R"("})"));
    const auto windowShows = [&](const std::string& status) {
        return becomesTrue([&] { return readFile(dir_ / "window.log").find("status|" + status) != std::string::npos; },
                           20s);
    };
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "the stop key" : "the pause key, twice");
        fs::remove(dir_ / "window.log");
        EventLog log(server_.display());
        ASSERT_TRUE(log.ok());
        UserKeyboard user(server_.display());
        ASSERT_TRUE(user.ok());
        Display* probe = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(probe, nullptr);
        const unsigned f5 = XKeysymToKeycode(probe, XK_F5), f6 = XKeysymToKeycode(probe, XK_F6);
        size_t typedAtThePress = 0;
        unsigned long stopPressed = 0;
        const int code = play(player, {"--controls", "--run"}, [&](pid_t pid) {
            ASSERT_TRUE(windowShows("Step 1 |")) << "the window never showed the run";
            // The player's window may have taken the focus as it came up.
            XSetInputFocus(probe, log.window(), RevertToParent, CurrentTime);
            XSync(probe, False);
            ASSERT_TRUE(becomesTrue([&] { return log.typed().size() >= 1000; }, 20s)) << "the text never began";
            if (stops) {
                user.key(XK_F6, true);
                stopPressed = user.serverTime();
                typedAtThePress = log.typed().size();
                user.key(XK_F6, false);
                ASSERT_TRUE(windowShows("Stopped after")) << "the run never stopped";
            } else {
                user.key(XK_F5, true);
                user.key(XK_F5, false);
                ASSERT_TRUE(windowShows("Paused")) << "the run never paused";
                typedAtThePress = log.typed().size();
                std::this_thread::sleep_for(300ms);
                user.key(XK_F5, true);
                user.key(XK_F5, false);
                EXPECT_TRUE(becomesTrue([&] { return log.typed().size() >= whole.size(); }, 60s)) << "the text never ended";
            }
            log.awaitQuiet();
            kill(pid, SIGTERM);
        });
        XCloseDisplay(probe);
        EXPECT_EQ(code, 0);
        log.awaitQuiet();
        const std::vector<XEvent> events = log.events();
        const std::u32string typed = log.typed();
        std::cout << "[ measured ] " << (stops ? "stopped" : "paused") << " after " << typedAtThePress << " of "
                  << whole.size() << " letters\n";
        EXPECT_LT(typedAtThePress, whole.size()) << "the hot key came after the text";
        EXPECT_EQ(unpairedKeys(events), "");
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const XEvent& event) {
                                    return (event.type == KeyPress || event.type == KeyRelease) &&
                                           (event.xkey.keycode == f5 || event.xkey.keycode == f6);
                                }),
                  0)
            << "a half of the hot key reached the window";
        if (!stops) {
            EXPECT_TRUE(typed == whole) << "the window did not get exactly the text: " << typed.size() << " of "
                                        << whole.size() << " letters";
            continue;
        }
        EXPECT_LT(typed.size(), whole.size()) << "the text was typed to its end";
        EXPECT_TRUE(whole.starts_with(typed)) << "not the start of the text";
        const auto typedAfterThePress = std::count_if(events.begin(), events.end(), [&](const XEvent& event) {
            return event.type == KeyPress && static_cast<int32_t>(event.xkey.time - stopPressed) > 0;
        });
        EXPECT_EQ(typedAfterThePress, 0) << "keys of the text pressed after the stop key's press";
    }
}

// The run key pressed during a run, up to its last moment, never starts the macro again: it acts on the run as
// it is at the press, not at the window's tick that comes after the run has ended. Each run types "s", waits
// and types a text of digits; the test presses F4 at random in a run's last 300 ms and counts the runs by their
// "s". A press that the server took after the run's last keystroke came after the run and proves nothing: such
// rounds are not counted.
TEST_F(PlayerProgram, RunKeyPressedDuringARunNeverStartsItAgain) {
    const std::string digits(1500, '7');
    auto player = sealDocument(document(R"({"t": "typetext", "text": "s"}, {"t": "sleep", "s": 0.3}, )"
                                        R"({"t": "typetext", "text": ")" + digits + R"("})"));
    const auto windowLog = [&] { return readFile(dir_ / "window.log"); };
    const auto countIn = [](const std::string& text, const std::string& piece) {
        size_t found = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
        return found;
    };
    EventLog log(server_.display());
    ASSERT_TRUE(log.ok());
    UserKeyboard user(server_.display());
    ASSERT_TRUE(user.ok());
    Display* probe = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(probe, nullptr);
    const unsigned s = XKeysymToKeycode(probe, XK_s), seven = XKeysymToKeycode(probe, XK_7);
    const auto runs = [&] { return log.countOf([&](const XEvent& event) { return isKey(event, KeyPress, s); }); };
    // The server times of the first and the last key of run `run` (counted from 1).
    const auto runTimes = [&](size_t run) {
        std::pair<unsigned long, unsigned long> times{0, 0};
        size_t at = 0;
        for (const XEvent& event : log.events()) {
            if (isKey(event, KeyPress, s) && ++at == run) times.first = event.xkey.time;
            if (isKey(event, KeyPress, seven) && at == run) times.second = event.xkey.time;
        }
        return times;
    };
    std::mt19937 random(std::random_device{}());
    int counted = 0, late = 0;
    const int code = play(player, {"--controls"}, [&](pid_t pid) {
        // The player's window may take the focus as it comes up: the test's window takes it after the first frame.
        ASSERT_TRUE(becomesTrue([&] { return windowLog().find("\nframe") != std::string::npos; }, 20s));
        XSetInputFocus(probe, log.window(), RevertToParent, CurrentTime);
        XSync(probe, False);
        std::chrono::milliseconds runLength{0};
        for (int round = 0; counted < 20 && round < 40; ++round) {
            const size_t before = runs();
            user.key(XK_F4, true);
            user.key(XK_F4, false);
            ASSERT_TRUE(becomesTrue([&] { return runs() == before + 1; }, 20s))
                << "the run key started nothing; the window showed:\n" << windowLog();
            const auto started = std::chrono::steady_clock::now();
            unsigned long pressed = 0;
            if (round > 0) {
                // At random within the run's last 300 ms, as the first run, not pressed into, measured it.
                std::uniform_int_distribution<int> beforeEnd(5, 300);
                std::this_thread::sleep_until(started + runLength - std::chrono::milliseconds(beforeEnd(random)));
                user.key(XK_F4, true);
                pressed = user.serverTime();
                user.key(XK_F4, false);
            }
            // Every run started has ended, and the window's tick has had the time to start one more.
            for (size_t settled = 0; settled != runs();) {
                ASSERT_TRUE(becomesTrue([&] { return countIn(windowLog(), "status|Finished 1 run(s).") == runs(); },
                                        30s));
                settled = runs();
                std::this_thread::sleep_for(500ms);
            }
            const auto [began, ended] = runTimes(before + 1);
            if (round == 0) {
                runLength = std::chrono::milliseconds(ended - began);
                continue;
            }
            // A press after the run's last key came after the run: the run it starts is the user's due.
            if (static_cast<int32_t>(pressed - ended) > 0) {
                ++late;
                continue;
            }
            ++counted;
            EXPECT_EQ(runs(), before + 1) << "the run key pressed during run " << counted << " started it again";
        }
        kill(pid, SIGTERM);
    });
    XCloseDisplay(probe);
    EXPECT_EQ(code, 0);
    std::cout << "[ measured ] " << counted << " presses during a run, " << late << " after its last key\n";
    EXPECT_EQ(counted, 20) << "too few presses landed during a run";
}

// The pause key pressed and pressed again over a macro of short texts, in the player's window: a hold that
// takes the end of one step and the start of the next costs neither of them a letter, and the window gets the
// texts exactly, in order, in whole pairs.
TEST_F(PlayerProgram, PauseKeyAmidShortTextStepsInTheWindowCostsThemNothing) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "the quick brown fox jumps over the lazy dog "[i % 44];
    const std::u32string whole = vel::utf8ToUtf32(text);
    const auto windowShows = [&](const std::string& status) {
        return becomesTrue([&] { return readFile(dir_ / "window.log").find("status|" + status) != std::string::npos; },
                           20s);
    };
    for (const size_t stepLength : {40u, 150u}) {
        SCOPED_TRACE("steps of " + std::to_string(stepLength) + " letters");
        // A moment first, for the player's window to come up before the texts.
        std::string steps = R"({"t": "sleep", "s": 1})";
        for (size_t at = 0; at < text.size(); at += stepLength)
            steps += R"(, {"t": "typetext", "text": ")" + text.substr(at, stepLength) + R"("})";
        auto player = sealDocument(document(steps));
        fs::remove(dir_ / "window.log");
        EventLog log(server_.display());
        ASSERT_TRUE(log.ok());
        UserKeyboard user(server_.display());
        ASSERT_TRUE(user.ok());
        Display* probe = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(probe, nullptr);
        size_t typedAtThePress = 0;
        const int code = play(player, {"--controls", "--run"}, [&](pid_t pid) {
            ASSERT_TRUE(windowShows("Step 1 |")) << "the window never showed the run";
            XSetInputFocus(probe, log.window(), RevertToParent, CurrentTime);
            XSync(probe, False);
            ASSERT_TRUE(becomesTrue([&] { return log.typed().size() >= 3000; }, 30s)) << "the texts never began";
            user.key(XK_F5, true);
            std::this_thread::sleep_for(30ms);
            user.key(XK_F5, false);
            ASSERT_TRUE(windowShows("Paused")) << "the run never paused";
            typedAtThePress = log.typed().size();
            std::this_thread::sleep_for(600ms);
            user.key(XK_F5, true);
            std::this_thread::sleep_for(30ms);
            user.key(XK_F5, false);
            EXPECT_TRUE(becomesTrue([&] { return log.typed().size() >= whole.size(); }, 90s)) << "the texts never ended";
            log.awaitQuiet();
            kill(pid, SIGTERM);
        });
        XCloseDisplay(probe);
        EXPECT_EQ(code, 0);
        log.awaitQuiet();
        const std::u32string typed = log.typed();
        std::cout << "[ measured ] paused after " << typedAtThePress << " of " << whole.size() << " letters\n";
        EXPECT_LT(typedAtThePress, whole.size()) << "the pause came after the texts";
        EXPECT_EQ(unpairedKeys(log.events()), "");
        const size_t same = static_cast<size_t>(
            std::mismatch(typed.begin(), typed.end(), whole.begin(), whole.end()).first - typed.begin());
        EXPECT_TRUE(typed == whole) << "the window got " << typed.size() << " of " << whole.size()
                                    << " letters, the first difference at " << same;
    }
}

// Stopped from its terminal (Ctrl+Z), the player hands the desktop back as a full-screen terminal program
// hands back the terminal: its hot keys (or the user's next F6 would freeze the keyboard of the whole desktop
// until the player went on), the keys and buttons its macro holds (or the user's "fg" would reach the terminal
// as Ctrl+Shift+F), the auto-repeat it turned off, the keycodes a text borrowed, the locks a text set aside
// and the console switch it took off F6. Once continued it takes all of that again and the run goes on where
// it was: held keys down again, a text typed on to its exact end, key repeats going on; and its end leaves
// nothing behind.
TEST_F(PlayerProgram, PlayerStoppedFromItsTerminalDoesNotHoldTheKeyboard) {
    ASSERT_TRUE(f6SwitchesConsoles(server_.display())) << "Xvfb's standard keymap";
    // More distinct characters off the keymap than there are spare keycodes (about 20): typed in a few seconds.
    std::string text;
    for (int i = 0; i < 120; ++i) text += i % 5 == 4 ? std::string(" ") : vel::codePointToUtf8(0x4E00 + (i * 7) % 40);
    struct Case {
        const char* what;
        std::string events;
        std::string extra;
        std::vector<KeySym> held;  // down before the stop and again after it
        bool lifts = false;        // the macro's modifiers would turn the user's F6 into a console switch
        bool capsLock = false;     // on before the run: a text sets it aside
        bool repeats = false;      // the key repeater repeats the held X
        bool typesText = false;    // the text of the case, whole, once continued; the run then ends by itself
        // Stopped long enough for the guardian to weigh the user's F6, which the player cannot answer: it must
        // not take it for a press left unanswered (its check would make the focus leave the window and come back).
        bool outlastsTheGuardiansWait = false;
    };
    const Case cases[] = {
        {"holding nothing", R"({"t": "typetext", "text": "x"}, {"t": "sleep", "s": 30})", "", {}, false, false, false,
         false, true},
        {"holding Shift and Ctrl", R"({"t": "keydown", "key": "lshift"}, {"t": "keydown", "key": "lctrl"},)"
                                   R"( {"t": "sleep", "s": 30})",
         "", {XK_Shift_L, XK_Control_L}},
        {"holding Ctrl, Alt and X, whose repeats the key repeater makes",
         R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "keydown", "key": "x"},)"
         R"( {"t": "sleep", "s": 30})",
         R"(, "keyrepeat": {"delayMs": 100, "rate": 25})", {XK_Control_L, XK_Alt_L, XK_x}, true, false, true},
        {"in the middle of a text that borrowed keycodes, Ctrl and Alt held",
         R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "typetext", "text": ")" + text +
             R"("}, {"t": "keyup", "key": "lalt"}, {"t": "keyup", "key": "lctrl"}, {"t": "sleep", "s": 0.3})",
         "", {}, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vel::test::XReceiver probe(server_.display());  // asks the server; the log's window has the focus
        ASSERT_TRUE(probe.ok());
        XkbLockModifiers(probe.display, XkbUseCoreKbd, LockMask, c.capsLock ? LockMask : 0);
        XSync(probe.display, False);
        EventLog log(server_.display());
        ASSERT_TRUE(log.ok());
        const auto keyboardBefore = probe.keyboard();
        const unsigned x = XKeysymToKeycode(probe.display, XK_x), a = XKeysymToKeycode(probe.display, XK_a);
        const unsigned f6 = XKeysymToKeycode(probe.display, XK_F6);
        const auto pressOfX = [&](const XEvent& event) { return isKey(event, KeyPress, x); };
        auto player = sealDocument(document(c.events, c.extra));
        size_t typedBeforeTheStop = 0;
        int code = play(player, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(keysGoDown(server_.display(), c.held));
            if (c.lifts) {
                ASSERT_TRUE(becomesTrue([&] { return !f6SwitchesConsoles(server_.display()); }));
            }
            // Under way: the first character typed, the text some way in, the repeats going.
            const size_t typing = c.typesText ? 20 : c.held.empty() ? 1 : 0;
            ASSERT_TRUE(becomesTrue([&] { return log.typed().size() >= typing; }));
            if (c.repeats) {
                ASSERT_TRUE(becomesTrue([&] { return log.countOf(pressOfX) >= 3; }));
            }

            kill(pid, SIGTSTP);
            ASSERT_TRUE(becomesTrue([&] { return processState(pid) == 'T'; }));
            log.awaitQuiet();  // what the player sent before it stopped
            EXPECT_TRUE(probe.nothingPressed()) << "the macro's keys are down while it is stopped";
            EXPECT_EQ(probe.keyboard(), keyboardBefore) << "keymap, Caps Lock and auto-repeat as before the run";
            EXPECT_TRUE(f6SwitchesConsoles(server_.display())) << "the console switch is off F6";
            EXPECT_EQ(holdersOfTheF6Lift(server_.display()), 0u);
            // The user's keys reach the window as they are, F6 included; the macro sends nothing meanwhile.
            XSelectInput(probe.display, log.window(), FocusChangeMask);
            probe.collect();
            const size_t pressed = log.count();
            pressKey(server_.display(), XK_F6);
            pressKey(server_.display(), XK_a);
            ASSERT_TRUE(log.arrives([&](const XEvent& event) { return isKey(event, KeyRelease, a); }, pressed));
            std::this_thread::sleep_for(c.outlastsTheGuardiansWait ? 4500ms : 300ms);
            const std::vector<XEvent> focus = probe.collect();
            const auto focusChanges = vel::test::XReceiver::ofType(focus, FocusOut).size() +
                                      vel::test::XReceiver::ofType(focus, FocusIn).size();
            EXPECT_EQ(focusChanges, 0u) << "the focus left the window while the player was stopped";
            XSelectInput(probe.display, log.window(), 0);
            const std::vector<XEvent> stopped = log.events();
            typedBeforeTheStop = log.typed().size();
            std::vector<XEvent> users(stopped.begin() + static_cast<std::ptrdiff_t>(pressed), stopped.end());
            ASSERT_EQ(users.size(), 4u) << "more than the user's F6 and A";
            EXPECT_TRUE(isKey(users[0], KeyPress, f6) && isKey(users[2], KeyPress, a));
            for (const XEvent& event : users)
                EXPECT_EQ(event.xkey.state & (ShiftMask | ControlMask | Mod1Mask), 0u) << "with the macro's modifiers";

            const size_t continued = log.count();
            kill(pid, SIGCONT);
            EXPECT_TRUE(keysGoDown(server_.display(), c.held)) << "the macro's keys are not down again";
            if (c.lifts && !c.typesText) {
                EXPECT_TRUE(becomesTrue([&] { return !f6SwitchesConsoles(server_.display()); })) << "F6 not lifted again";
            }
            if (c.repeats) {
                EXPECT_TRUE(log.arrives(pressOfX, continued)) << "the repeats did not go on";
                EXPECT_FALSE(probe.keyAutoRepeats(x)) << "the server would repeat X as well";
            }
            if (c.typesText) return;  // the run ends by itself
            for (int i = 0; i < 50 && isRunning(pid); ++i) {
                pressKey(server_.display(), XK_F6);
                std::this_thread::sleep_for(200ms);
            }
        });
        EXPECT_EQ(code, 0);
        if (c.typesText) {
            std::u32string typed = log.typed();
            EXPECT_LT(typedBeforeTheStop, vel::utf8ToUtf32(text).size()) << "the text had ended before the stop";
            std::erase_if(typed, [](char32_t ch) { return ch == U'a' || ch == U'A'; });  // the user's (Caps Lock)
            EXPECT_EQ(typed, vel::utf8ToUtf32(text)) << "not the text, whole and in order";
        }
        EXPECT_TRUE(probe.nothingPressed());
        EXPECT_TRUE(probe.keyboardBecomes(keyboardBefore)) << "the keyboard is not back as it was";
        EXPECT_TRUE(f6SwitchesConsoles(server_.display()));
        if (c.capsLock) {
            XkbLockModifiers(probe.display, XkbUseCoreKbd, LockMask, 0);
            XSync(probe.display, False);
        }
    }
}

// Two players hold Ctrl+Alt, and both have F6 as their stop key (one with Ctrl, which the macro's Ctrl turns into
// the same press), so both need the console switch off F6. The first to end, however it ends, leaves it off for
// the other, and the last one puts it back.
TEST_F(PlayerProgram, TwoPlayersKeepTheConsoleSwitchOffWhileEitherHoldsCtrlAndAlt) {
    ASSERT_TRUE(f6SwitchesConsoles(server_.display())) << "Xvfb's standard keymap";
    const std::string holding = R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "sleep", "s": 10})";
    auto ending = sealDocument(document(holding));
    // Started first, so that Ctrl+F6 is free for it to take.
    auto staying = sealDocument(document(holding, R"(, "stopkey": "ctrl+f6")"));
    for (int endOfFirst : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(endOfFirst));
        const pid_t other = vel::test::startProgram({staying.string(), "--silent"}, {{"DISPLAY", server_.display()}});
        ASSERT_GT(other, 0);
        ASSERT_TRUE(becomesTrue([&] { return holdersOfTheF6Lift(server_.display()) == 1; }));
        const int code = play(ending, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(becomesTrue([&] { return holdersOfTheF6Lift(server_.display()) == 2; }))
                << "the second player never held the lift";
            const pid_t guardian = vel::test::awaitChildNamed(pid, "velmaron-guard");
            ASSERT_GT(guardian, 0);
            kill(pid, endOfFirst);
            timeToEnd(pid);
            // Once the ending player's guardian is gone too, nothing of that player can still put it back.
            EXPECT_TRUE(becomesTrue([&] { return !vel::test::processRuns(guardian); }));
            EXPECT_FALSE(f6SwitchesConsoles(server_.display())) << "put back under the player still holding Ctrl+Alt";
            EXPECT_EQ(holdersOfTheF6Lift(server_.display()), 1u);
        });
        EXPECT_EQ(code, endOfFirst == SIGKILL ? 128 + SIGKILL : 0);
        kill(other, SIGTERM);
        int status = 0;
        waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(f6SwitchesConsoles(server_.display())) << "the last holder put it back";
        EXPECT_EQ(holdersOfTheF6Lift(server_.display()), 0u);
    }
}

// A player and its guardian both killed (the out-of-memory killer may take both) leave the console switch off F6
// with nobody to put it back: the next player that takes or lets go of a lift finds the holder gone and puts it
// back.
TEST_F(PlayerProgram, LiftOfAHolderThatIsGoneComesBackWithTheNextPlayer) {
    ASSERT_TRUE(f6SwitchesConsoles(server_.display())) << "Xvfb's standard keymap";
    auto holding = sealDocument(document(
        R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "sleep", "s": 10})"));
    play(holding, {"--silent"}, [&](pid_t pid) {
        ASSERT_TRUE(becomesTrue([&] { return holdersOfTheF6Lift(server_.display()) == 1; }));
        const pid_t guardian = vel::test::awaitChildNamed(pid, "velmaron-guard");
        ASSERT_GT(guardian, 0);
        // Both at once: a running player would start another guardian.
        kill(pid, SIGSTOP);
        kill(guardian, SIGKILL);
        EXPECT_TRUE(becomesTrue([&] { return !vel::test::processRuns(guardian); }));
        kill(pid, SIGKILL);
        timeToEnd(pid);
    });
    // No process of that player is left to put anything back.
    ASSERT_FALSE(f6SwitchesConsoles(server_.display())) << "nobody was left to put it back";
    auto next = sealDocument(document(R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"},)"
                                      R"( {"t": "keyup", "key": "lalt"}, {"t": "keyup", "key": "lctrl"})"));
    EXPECT_EQ(play(next, {"--silent"}), 0);
    EXPECT_TRUE(f6SwitchesConsoles(server_.display()));
    EXPECT_EQ(holdersOfTheF6Lift(server_.display()), 0u);
}

// Killed at any moment of its texts, even just as a text sets Caps Lock and the layout group aside, a player
// leaves both as they were. Short texts typed without end in the first group of a us,ru keymap while the second
// is locked, each setting the state aside and back, and a kill at the very first change (Caps Lock's unlock) and
// at random moments of the typing.
TEST_F(PlayerProgram, KilledAmidTextsLeavesCapsLockAndTheGroupAsTheyWere) {
    ASSERT_EQ(vel::test::runProgramForOutput({"setxkbmap", "-display", server_.display(), "-layout", "us,ru"}).exitCode, 0);
    vel::test::XReceiver window(server_.display());
    ASSERT_TRUE(window.ok());
    XkbLockGroup(window.display, XkbUseCoreKbd, 1);
    XkbLockModifiers(window.display, XkbUseCoreKbd, LockMask, LockMask);
    XSync(window.display, False);
    const auto keyboardBefore = window.keyboard();
    std::string events = R"({"t": "typetext", "text": "ab"})";
    for (int i = 1; i < 100; ++i) events += R"(, {"t": "typetext", "text": "ab"})";
    // Endless, so that the kill lands amid the texts however late a loaded machine lets the test look.
    auto player = sealDocument(document(events, R"(, "repeat": 0)"));
    std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The player's very first change to the desktop, seen as it happens: the first text unlocks Caps Lock.
    Display* watch = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(watch, nullptr);
    int xkbEvents = 0;
    ASSERT_TRUE(XkbQueryExtension(watch, nullptr, &xkbEvents, nullptr, nullptr, nullptr));
    XkbSelectEventDetails(watch, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
    XSync(watch, False);
    const auto awaitCapsLockUnlocked = [&] {
        for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            while (XPending(watch) > 0) {
                XEvent event;
                XNextEvent(watch, &event);
                const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
                if (event.type == xkbEvents && xkb.any.xkb_type == XkbStateNotify && (xkb.state.locked_mods & LockMask) == 0)
                    return true;
            }
            pollfd fd{ConnectionNumber(watch), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        return false;
    };
    // Killed at the first change twice (before the first keystroke is even out), then at random moments.
    for (int round = 0; round < 6; ++round) {
        const bool atTheFirstChange = round < 2;
        const auto moment = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random));
        SCOPED_TRACE(atTheFirstChange ? std::string("killed at the first change")
                                      : "killed " + std::to_string(moment.count()) + " ms into the typing");
        window.typedText.clear();
        while (XPending(watch) > 0) {
            XEvent stale;
            XNextEvent(watch, &stale);
        }
        const int code = play(player, {"--silent"}, [&](pid_t pid) {
            bool changed = false;
            if (atTheFirstChange) {
                changed = awaitCapsLockUnlocked();
            } else {
                // Read up to the first character only: the texts never pause for the reading to end by itself.
                window.collectUntil(std::chrono::steady_clock::now() + 10s, true);
                changed = !window.typedText.empty();
                if (changed) std::this_thread::sleep_for(moment);
            }
            kill(pid, SIGKILL);
            timeToEnd(pid);
            ASSERT_TRUE(changed) << "nothing changed";
        });
        EXPECT_EQ(code, 128 + SIGKILL);
        EXPECT_TRUE(window.keyboardBecomes(keyboardBefore, 5000)) << "Caps Lock and the second group locked again";
    }
    XCloseDisplay(watch);
}

// Reads the first line of a file of /proc (whose size says nothing).
std::string firstLine(const fs::path& path) {
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

// The guardian shows in the process list under a name a user can tell, and one that is killed while the player
// runs is reported once and replaced: the last one still puts the desktop back after the player is killed.
TEST_F(PlayerProgram, GuardianShowsItsNameAndAnotherTakesOverWhenItIsKilled) {
    auto player = sealDocument(document(R"({"t": "keydown", "key": "lshift"}, {"t": "sleep", "s": 20})"));
    const int code = play(player, {"--silent"}, [&](pid_t pid) {
        ASSERT_TRUE(keysGoDown(server_.display(), {XK_Shift_L}));
        // The first one is the watch, which loads no library (so it costs the player's start nothing), under the
        // command line of the player's own file, as every guardian.
        pid_t guardian = -1;
        ASSERT_TRUE(becomesTrue([&] { return (guardian = vel::test::childNamed(pid, "velmaron-guard")) > 0; }));
        const std::string watchLine = firstLine("/proc/" + std::to_string(guardian) + "/cmdline");
        EXPECT_EQ(watchLine.substr(0, watchLine.find('\0')), fs::canonical(player).string());
        EXPECT_EQ(readFile("/proc/" + std::to_string(guardian) + "/maps").find(".so"), std::string::npos)
            << "the first guardian loaded libraries";
        for (int kill = 0; kill < 2; ++kill) {
            ::kill(guardian, SIGKILL);
            pid_t next = -1;
            ASSERT_TRUE(becomesTrue([&] {
                next = vel::test::childNamed(pid, "velmaron-guard");
                return next > 0 && next != guardian && vel::test::processRuns(next);
            })) << "no guardian took over";
            guardian = next;
            // Those that take over start from the player's own file, which the user can tell in a full list.
            const std::string commandLine = firstLine("/proc/" + std::to_string(guardian) + "/cmdline");
            EXPECT_EQ(commandLine.substr(0, commandLine.find('\0')), fs::canonical(player).string());
        }
        // Up: it has mapped the ledger once it holds a connection to the display.
        std::this_thread::sleep_for(300ms);
        ::kill(pid, SIGKILL);
        timeToEnd(pid);
        EXPECT_TRUE(becomesTrue([&] { return !vel::test::processRuns(guardian); }));
        EXPECT_FALSE(keysGoDown(server_.display(), {XK_Shift_L}, 0ms)) << "Shift left down";
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(standardError(),
              "velmaron-guard, which puts the desktop back should the player be killed, ended; another one takes its "
              "place\n")
        << "said once";
}

// The threads of a process, by their ids.
std::vector<pid_t> threadsOf(pid_t pid) {
    std::vector<pid_t> threads;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        threads.push_back(std::stoi(task.path().filename().string()));
    return threads;
}

// A player that cannot answer (stopped by a signal, or held by a debugger at a breakpoint) would hold the
// desktop's keyboard from the press of its stop key on. Its guardian frees it within 4.5 s of the press: what
// another program types meanwhile reaches the focused window; once it goes on, the player ends as stopped.
TEST_F(PlayerProgram, StoppedPlayerGivesTheKeyboardBackSoonAfterItsStopKey) {
    vel::test::XReceiver window(server_.display());
    ASSERT_TRUE(window.ok());
    auto player = sealDocument(document(R"({"t": "sleep", "s": 20})"));
    for (const bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "held by a debugger" : "stopped by a signal");
        window.typedText.clear();
        std::chrono::milliseconds freed{};
        const int code = play(player, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(waitForSignalWatcher(pid));
            ASSERT_TRUE(becomesTrue([&] { return vel::test::childNamed(pid, "velmaron-guard") > 0; }));
            std::this_thread::sleep_for(200ms);  // the stop key is taken before the run begins
            // A debugger holds every thread, as one does at a breakpoint.
            std::vector<pid_t> held;
            if (debugger) {
                std::vector<pid_t> threads = threadsOf(pid);
                std::sort(threads.begin(), threads.end());  // the process's own thread first
                for (pid_t thread : threads) {
                    if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) continue;
                    ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr);
                    int status = 0;
                    waitpid(thread, &status, __WALL);
                    held.push_back(thread);
                }
                ASSERT_FALSE(held.empty()) << "no thread could be traced";
            } else {
                kill(pid, SIGSTOP);
            }
            Display* other = XOpenDisplay(server_.display().c_str());
            ASSERT_NE(other, nullptr);
            const auto pressed = std::chrono::steady_clock::now();
            for (KeySym keysym : {XK_F6, XK_a, XK_b, XK_c}) {
                XTestFakeKeyEvent(other, XKeysymToKeycode(other, keysym), True, 0);
                XTestFakeKeyEvent(other, XKeysymToKeycode(other, keysym), False, 0);
            }
            XSync(other, False);
            XCloseDisplay(other);
            window.readText(3, 10000);
            freed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
            EXPECT_EQ(window.typedText, U"abc");
            // The first thread (the process's own) last: none runs on, to end the process say, while a thread
            // that is still held could not end with it.
            for (auto thread = held.rbegin(); thread != held.rend(); ++thread) {
                if (ptrace(PTRACE_DETACH, *thread, nullptr, nullptr) != 0) {
                    int status = 0;
                    waitpid(*thread, &status, __WALL);  // gone already: reaped by its tracer, this test
                }
            }
            kill(pid, SIGCONT);
            timeToEnd(pid);
        });
        EXPECT_EQ(code, 0) << "stopped by the user";
        EXPECT_GE(freed, 3s) << "the stop key was never taken, so nothing held the keyboard";
        EXPECT_LT(freed, 4500ms);
        EXPECT_EQ(standardError(),
                  "\"Demo\" stopped: it did not answer its hot key in time, so the keyboard was given back to the "
                  "desktop\n");
        window.collect();
        EXPECT_TRUE(window.nothingPressed());
    }
}

// Reads the processor time (user and system, in clock ticks) a process has used so far; -1 when it is gone.
long processorTicks(pid_t pid) {
    const std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return user + system;
}

// Another program holds the keyboard (an open menu, a screen locker, a virtual machine's window, a popup that
// program's own hot key opened) while the user presses the stop key: the press goes to that program, and the
// player, which answers all along, is never taken for one that cannot, however long the other program holds
// the keyboard. Once it lets go, the stop key stops the run as always.
TEST_F(PlayerProgram, AnotherProgramHoldingTheKeyboardNeverHasAHealthyPlayerCut) {
    struct Case {
        const char* what;
        bool ownHotkey;  // the other program's Ctrl+F6 opens its popup, which holds the keyboard
    };
    const Case cases[] = {{"a menu holds the keyboard as F6 is pressed", false},
                          {"Ctrl+F6 opens the other program's popup", true}};
    auto player = sealDocument(document(R"({"t": "sleep", "s": 20})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Display* other = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(other, nullptr);
        const Window root = DefaultRootWindow(other);
        const KeyCode f6 = XKeysymToKeycode(other, XK_F6), ctrl = XKeysymToKeycode(other, XK_Control_L);
        // Taken before the player starts, which then leaves Ctrl+F6 to it.
        if (c.ownHotkey) XGrabKey(other, f6, ControlMask, root, False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        const int code = play(player, {"--silent"}, [&](pid_t pid) {
            ASSERT_TRUE(waitForSignalWatcher(pid));
            ASSERT_TRUE(becomesTrue([&] { return vel::test::childNamed(pid, "velmaron-guard") > 0; }));
            std::this_thread::sleep_for(200ms);  // the stop key is taken before the run begins
            if (c.ownHotkey) {
                XTestFakeKeyEvent(other, ctrl, True, 0);
                XTestFakeKeyEvent(other, f6, True, 0);
                XTestFakeKeyEvent(other, f6, False, 0);
                XTestFakeKeyEvent(other, ctrl, False, 0);
            }
            ASSERT_EQ(XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
            XSync(other, False);
            if (!c.ownHotkey) pressKey(server_.display(), XK_F6);
            // Longer than a player that cannot answer is given.
            std::this_thread::sleep_for(5s);
            XUngrabKeyboard(other, CurrentTime);
            XSync(other, False);
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(isRunning(pid)) << "the player ended while another program held the keyboard";
            for (int i = 0; i < 50 && isRunning(pid); ++i) {
                pressKey(server_.display(), XK_F6);
                std::this_thread::sleep_for(200ms);
            }
        });
        XCloseDisplay(other);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(standardError(), "") << "the player was cut";
    }
}

// While the player answers its hot keys, its guardian has nothing to watch: the player's own typing never
// wakes it. Its processor time over a long text stays a small part of the player's.
TEST_F(PlayerProgram, GuardianSleepsWhileThePlayerTypes) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "abcdefghij";
    EventLog log(server_.display());
    ASSERT_TRUE(log.ok());
    auto player = sealDocument(document(R"({"t": "typetext", "text": ")" + text + R"("}, {"t": "sleep", "s": 20})"));
    long playersTicks = 0, guardiansTicks = 0;
    const int code = play(player, {"--silent"}, [&](pid_t pid) {
        ASSERT_TRUE(becomesTrue([&] { return log.typed().size() >= 1; }));
        const pid_t guardian = vel::test::childNamed(pid, "velmaron-guard");
        ASSERT_GT(guardian, 0) << "the first change came before the guardian";
        const long playerAtFirst = processorTicks(pid), guardianAtFirst = processorTicks(guardian);
        ASSERT_TRUE(becomesTrue([&] { return log.typed().size() >= text.size(); }, 60s)) << log.typed().size();
        playersTicks = processorTicks(pid) - playerAtFirst;
        guardiansTicks = processorTicks(guardian) - guardianAtFirst;
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(code, 0);
    // A clock tick is coarse beside the player's time for the text: one of them is allowed either way.
    EXPECT_LE(guardiansTicks, 1 + playersTicks / 20) << "the player used " << playersTicks << " ticks";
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

    // Served by the hook, the stop key is kept from the console switch as a grabbed one is. (The hook hears
    // real keyboards only, so a press from this test would not reach it.)
    ASSERT_TRUE(f6SwitchesConsoles(server_.display())) << "Xvfb's standard keymap";
    auto holding = sealDocument(
        document(R"({"t": "keydown", "key": "lctrl"}, {"t": "keydown", "key": "lalt"}, {"t": "sleep", "s": 2})"));
    const int code = play(holding, {"--silent"}, [&](pid_t) {
        ASSERT_TRUE(keysGoDown(server_.display(), {XK_Control_L, XK_Alt_L}));
        EXPECT_FALSE(f6SwitchesConsoles(server_.display())) << "the user's F6 would switch consoles";
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(f6SwitchesConsoles(server_.display()));
    XCloseDisplay(holder);
}

// Without an X display nothing can be injected: the player refuses to start and names the display. Under
// --verbose its box is tried for real and cannot be shown either; that ends in silence, not in a core.
TEST_F(PlayerProgram, ExitsThreeWithoutADisplayAndNamesIt) {
    auto player = sealDocument(document(R"({"t": "comment"})"));
    const fs::path err = dir_ / "no-display.txt";
    struct Case {
        std::string display;  // "DISPLAY=..." or "DISPLAY" for none
        std::string line;
    };
    const Case cases[] = {
        {"DISPLAY=:65000", "\"Demo\" could not start: it could not open the display \":65000\".\n"},
        {"DISPLAY=nonsense", "\"Demo\" could not start: it could not open the display \"nonsense\".\n"},
        {"DISPLAY", "\"Demo\" could not start: it could not open a display, as DISPLAY is not set.\n"},
    };
    for (const Case& row : cases) {
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(row.display + (verbose ? " --verbose" : ""));
            std::vector<std::string> argv = {player.string(), "--silent"};
            if (verbose) argv.push_back("--verbose");
            EXPECT_EQ(runProgram(argv, {row.display}, 20s, {}, err), 3);
            EXPECT_EQ(readFile(err), row.line);
        }
    }
}

// A display that refuses the player (run as another user, without the desktop's cookie): the server's reason,
// printed by Xlib, comes once, and the player's own line after it.
TEST_F(PlayerProgram, DisplayThatRefusesThePlayerIsNamedOnceAndExitsThree) {
    // The test's servers take only this process's cookie.
    auto player = sealDocument(document(R"({"t": "comment"})"));
    const fs::path err = dir_ / "refused.txt";
    EXPECT_EQ(runProgram({player.string(), "--silent"}, {"XAUTHORITY=" + (dir_ / "none").string()}, 20s, {}, err), 3);
    const std::string said = readFile(err);
    const std::string line = "\"Demo\" could not start: it could not open the display \"" + server_.display() + "\".\n";
    ASSERT_GE(said.size(), line.size()) << said;
    EXPECT_EQ(said.substr(said.size() - line.size()), line) << said;
    const std::string reason = "Authorization required";
    EXPECT_EQ(said.find(reason), 0u) << said;
    EXPECT_EQ(said.find(reason, 1), std::string::npos) << "said more than once:\n" << said;
}

// An X server without the XTEST extension takes no injected input: the player names what is missing.
TEST_F(PlayerProgram, ServerWithoutXtestIsNamedAndExitsThree) {
    vel::test::XvfbServer bare(640, 480, "-extension XTEST");
    ASSERT_TRUE(bare.ok()) << bare.error();
    auto player = sealDocument(document(R"({"t": "comment"})"));
    const fs::path err = dir_ / "no-xtest.txt";
    EXPECT_EQ(runProgram({player.string(), "--silent"}, {"DISPLAY=" + bare.display()}, 20s, {}, err), 3);
    EXPECT_EQ(readFile(err),
              "\"Demo\" could not start: the X server has no XTEST extension, which the player needs to send input.\n");
}

// A window that cannot be shown (here Qt finds no platform to show it on) ends the player with exit 3 and the
// reason, on standard error as in its box; the toolkit's fatal error does not abort it.
TEST_F(PlayerProgram, WindowThatCannotBeShownSaysWhyAndExitsThree) {
    auto player = sealDocument(document(R"({"t": "comment"})"));
    extraEnv_ = {"QT_QPA_PLATFORM=no-such-platform"};
    EXPECT_EQ(play(player, {"--controls"}), 3);
    const std::string line =
        "\"Demo\" could not show its window: This application failed to start because no Qt platform plugin could be "
        "initialized.";
    EXPECT_NE(standardError().find(line), std::string::npos) << standardError();
    EXPECT_EQ(boxes().rfind("Velmaron|error|ok|" + line, 0), 0u) << boxes();
}

// A window that cannot be shown (here the QML library is a broken file the loader takes first) puts up its error
// box, a real one; a termination signal while it is up closes it and ends the player at once, with the exit code
// of the failure it reports.
TEST_F(PlayerProgram, TerminationSignalClosesTheWindowsErrorBoxAndEndsThePlayer) {
    auto player = sealDocument(document(R"({"t": "comment"})"));
    const fs::path libraries = dir_ / "libs";
    fs::create_directories(libraries);
    writeFile(libraries / "libQt6Qml.so.6", "not a library");
    extraEnv_ = {"LD_LIBRARY_PATH=" + libraries.string(), "VELMARON_BOX_LOG"};
    Display* probe = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(probe, nullptr);
    // A window may go while it is looked at: its error is no news to the test.
    const XErrorHandler previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Whether a top-level window called "Velmaron" (the box's caption) is on the screen.
    const auto boxShows = [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(probe, DefaultRootWindow(probe), &root, &parent, &children, &count);
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(probe, children[i], &name) && name != nullptr) {
                found = std::string(name) == "Velmaron" && XGetWindowAttributes(probe, children[i], &attributes) &&
                        attributes.map_state == IsViewable;
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        std::chrono::steady_clock::time_point sent;
        const int code = play(player, {"--controls"}, [&](pid_t pid) {
            ASSERT_TRUE(becomesTrue(boxShows, 20s)) << "no error box came up";
            sent = std::chrono::steady_clock::now();
            kill(pid, signal);
        });
        const auto took = std::chrono::steady_clock::now() - sent;
        std::cout << "[ measured ] " << strsignal(signal) << ": ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the signal\n";
        EXPECT_EQ(code, 3) << "the exit code of a window that cannot be shown";
        // Judged far above the ~0.1 s it takes, for a loaded machine; without the signal the box waits for ever.
        EXPECT_LT(took, 5s);
        EXPECT_NE(standardError().find("\"Demo\" could not show its window: "), std::string::npos) << standardError();
        EXPECT_TRUE(becomesTrue([&] { return !boxShows(); }, 5s)) << "the box stayed";
    }
    XCloseDisplay(probe);
    XSetErrorHandler(previousHandler);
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
    auto player = seal({"--document", VEL_DEMO_MACRO});
    // The window writes the file once it is on the screen, and it may still be reading its events
    // when the player is gone: both are waited for, however slow the machine.
    for (int i = 0; i < 1000 && !fs::exists(received); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(readFile(received), "text=\nclicks=0\n") << "the window never showed";
    EXPECT_EQ(play(player), 0);
    const std::string expected = "text=Hello from Velmaron\nclicks=2\n";
    for (int i = 0; i < 1000 && readFile(received) != expected; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(received), expected);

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

// A command that fails says why in the line the user reads: a script whose interpreter is missing is not
// "not found", and a signal is named.
TEST_F(PlayerProgram, FailedCommandSaysWhatEndedIt) {
    const fs::path script = dir_ / "tool.sh";
    std::ofstream(script) << "#!/velmaron/nope\necho hi\n";
    fs::permissions(script, fs::perms::owner_all);
    const struct {
        std::string cmd, reason;
    } cases[] = {
        {script.string(), "127: its interpreter \"/velmaron/nope\" was not found"},
        {"kill -9 $$", "137: ended by signal 9, Killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto player = sealDocument(document(R"({"t": "runcommand", "cmd": ")" + c.cmd +
                                            R"(", "wait": true, "abort": true})"));
        EXPECT_EQ(play(player), 4);
        EXPECT_EQ(standardError(), "\"Demo\" stopped: run: \"" + c.cmd + "\" exited with code " + c.reason + "\n");
    }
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

// A region that does not work out, in a step without "abort": the run goes on to its end, and the program
// still reports the error and exits 4 rather than claiming success.
TEST_F(PlayerProgram, RegionErrorThatTheRunWentOnAfterExitsFour) {
    fs::path marker = dir_ / "marker";
    auto player = sealDocument(document(
        R"({"t": "waitcolor", "hsv": [50, 200, 200, 70, 255, 255], "rgnx": "1,2,3", "timeout": 100},)"
        R"( {"t": "runcommand", "cmd": "echo went on > ')" + marker.string() + R"('", "wait": true})"));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_EQ(readFile(marker), "went on\n");
    EXPECT_EQ(boxes(), "Velmaron|warning|ok|\"Demo\" stopped: a region did not work out to four numbers: \"1,2,3\"\n");
}

// A picture shown at a place of the test's server through a connection of its own; on request with a green
// patch of 30 x 20 at (700, 500) beside it.
class ShownPicture {
public:
    enum class GreenPatch { Without, With };

    ShownPicture(const std::string& display, const vel::Image& picture, int x, int y,
                 GreenPatch patch = GreenPatch::Without)
        : dpy(XOpenDisplay(display.c_str())) {
        if (dpy == nullptr) return;
        shown = vel::test::makeTestWindow(dpy, x, y, picture.width, picture.height, 0);
        pixmap_ = vel::test::paintPicture(dpy, shown, picture);
        XMapRaised(dpy, shown);
        if (patch == GreenPatch::With) {
            green = vel::test::makeTestWindow(dpy, 700, 500, 30, 20, 0x00FF00);
            XMapRaised(dpy, green);
        }
        XSync(dpy, False);
        std::this_thread::sleep_for(100ms);
    }
    ShownPicture(const ShownPicture&) = delete;
    ShownPicture& operator=(const ShownPicture&) = delete;
    ~ShownPicture() {
        if (dpy == nullptr) return;
        XFreePixmap(dpy, pixmap_);
        XCloseDisplay(dpy);
    }

    Display* const dpy;
    Window shown = 0;
    Window green = 0;

private:
    Pixmap pixmap_ = 0;
};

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
    const ShownPicture screen(server_.display(), busy, 100, 100);
    ASSERT_NE(screen.dpy, nullptr);

    const std::string crops = R"(, "crops": {"crops": [{"name": "White", "w": 44, "h": 34, "png": ")" +
                              vel::encodeBase64(vel::encodePng(crop)) + R"("}]})";
    auto player = sealDocument(
        document(R"({"t": "clickimage", "image": "white", "timeout": 300, "abort": true})", crops));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
    EXPECT_NE(boxes().find("\"white\" not found within 300 ms"), std::string::npos) << boxes();
    XSync(screen.dpy, False);
    XEvent event;
    EXPECT_FALSE(XCheckWindowEvent(screen.dpy, screen.shown, ButtonPressMask, &event)) << "clicked the noise window";
}

// The program starts without OpenCV, Tesseract or ONNX Runtime: the screen searches and the OCR engines live
// in modules it carries and loads on first use.
TEST(PlayerProgramFile, StartsWithoutLoadingHeavyLibraries) {
    FILE* pipe = popen(("readelf -d '" + std::string(VEL_PLAYER) + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) dynamic.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_NE(dynamic.find("libX11"), std::string::npos) << dynamic;
    // Nor the GIF, TIFF and WebP libraries (the picture module brings them when such a crop appears), nor
    // Tesseract or ONNX Runtime (the OCR module brings them to the first read).
    // Nor libcurl (the HTTPS module brings it to a macro that names a chat).
    for (const char* heavy : {"opencv", "libgif", "libtiff", "libwebp", "tesseract", "lept", "onnxruntime", "curl"})
        EXPECT_EQ(dynamic.find(heavy), std::string::npos) << heavy << " in\n" << dynamic;
}

// The searches through the program's own vision module: a picture and a green patch shown on the screen are
// found and clicked at their centres.
TEST_F(PlayerProgram, ImageAndColourStepsFindAndClickWhatTheScreenShows) {
    vel::Image picture;
    picture.width = 24;
    picture.height = 16;
    for (int i = 0; i < 24 * 16; ++i) picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7919 % 16777213));

    const ShownPicture screen(server_.display(), picture, 300, 200, ShownPicture::GreenPatch::With);
    ASSERT_NE(screen.dpy, nullptr);
    Display* dpy = screen.dpy;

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
    EXPECT_EQ(pressAt(screen.shown), "12,8");
    EXPECT_EQ(pressAt(screen.green), "15,10");
}

// A crop saved as TIFF: the program reads it with the picture module it carries, loaded on first need, and
// finds and clicks it on the screen.
TEST_F(PlayerProgram, TiffCropIsReadThroughTheProgramsPictureModule) {
    vel::Image picture;
    picture.width = 20;
    picture.height = 14;
    for (int i = 0; i < 20 * 14; ++i) picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7919 % 16777213));
    const fs::path png = dir_ / "crop.png";
    const fs::path tiff = dir_ / "crop.tiff";
    const std::vector<uint8_t> pngBytes = vel::encodePng(picture);
    writeFile(png, std::string(pngBytes.begin(), pngBytes.end()));
    ASSERT_EQ(runProgram({"/usr/bin/convert", png.string(), tiff.string()}, {}), 0);
    const std::string tiffBytes = readFile(tiff);

    const ShownPicture screen(server_.display(), picture, 400, 300);
    ASSERT_NE(screen.dpy, nullptr);

    const std::string crops = R"(, "crops": {"crops": [{"name": "Logo", "w": 20, "h": 14, "png": ")" +
                              vel::encodeBase64(std::vector<uint8_t>(tiffBytes.begin(), tiffBytes.end())) + R"("}]})";
    auto player = sealDocument(document(R"({"t": "clickimage", "image": "logo", "timeout": 5000, "abort": true})", crops));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0) << boxes();
    XSync(screen.dpy, False);
    XEvent event;
    ASSERT_TRUE(XCheckWindowEvent(screen.dpy, screen.shown, ButtonPressMask, &event));
    EXPECT_EQ(event.xbutton.x, 10);
    EXPECT_EQ(event.xbutton.y, 7);
}

// A GIF crop in a player whose picture module cannot load (here the system's libgif is a broken file the loader
// takes first): the step cannot search, so it fails with the picture's kind and the library rather than passing
// for a search that found nothing. A PNG crop in the same player needs no module and stays silent.
TEST_F(PlayerProgram, CropWhosePictureModuleCannotLoadFailsNamingTheKindAndTheLibrary) {
    vel::Image picture;
    picture.width = 10;
    picture.height = 8;
    for (int i = 0; i < 80; ++i) picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7919 % 16777213));
    const std::vector<uint8_t> pngBytes = vel::encodePng(picture);
    writeFile(dir_ / "crop.png", std::string(pngBytes.begin(), pngBytes.end()));
    ASSERT_EQ(runProgram({"/usr/bin/convert", (dir_ / "crop.png").string(), (dir_ / "crop.gif").string()}, {}), 0);
    const std::string gif = readFile(dir_ / "crop.gif");
    const fs::path libraries = dir_ / "libs";
    fs::create_directories(libraries);
    writeFile(libraries / "libgif.so.7", "not a library");
    extraEnv_ = {"LD_LIBRARY_PATH=" + libraries.string()};

    const auto sealedWith = [&](const std::string& base64) {
        const std::string crops = R"(, "crops": {"crops": [{"name": "Logo", "w": 10, "h": 8, "png": ")" + base64 +
                                  R"("}]})";
        return sealDocument(document(R"({"t": "waitimage", "image": "logo", "timeout": 200})", crops));
    };
    EXPECT_EQ(play(sealedWith(vel::encodeBase64(std::vector<uint8_t>(gif.begin(), gif.end())))), 4);
    const std::string line = standardError();
    EXPECT_EQ(line.rfind("\"Demo\" stopped: the GIF picture \"Logo\" cannot be read: libgif.so.7 ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;

    EXPECT_EQ(play(sealedWith(vel::encodeBase64(pngBytes))), 0);
    EXPECT_EQ(standardError(), "");
}

// A crop that would cost a gigabyte decoded, in a player under a memory limit: the crop counts as
// unreadable and the step reports it, where the player used to die of the failed allocation.
TEST_F(PlayerProgram, CropTooLargeForTheMemoryLimitCountsAsUnreadable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
    const std::vector<uint8_t> huge = vel::test::whiteOneBitPng(16384, 16384);
    const std::string crops = R"(, "crops": {"crops": [{"name": "Huge", "w": 10, "h": 10, "png": ")" +
                              vel::encodeBase64(huge) + R"("}]})";
    auto player = sealDocument(document(R"({"t": "waitimage", "image": "huge", "timeout": 100, "abort": true})", crops));
    const int exitCode =
        runProgram({"/usr/bin/prlimit", "--as=800000000", player.string(), "--silent", "--verbose"},
                   {"VELMARON_BOX_LOG=" + boxes_.string(), "DISPLAY=" + server_.display()});
    EXPECT_EQ(exitCode, 4);
    EXPECT_NE(boxes().find("no crop named \"huge\""), std::string::npos) << boxes();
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

// Text shown in a window, read by the sealed program through either engine of its own OCR module: the built-in
// networks (with the runtime library the program carries) and Tesseract.
TEST_F(PlayerProgram, ReadTextStepsReadWhatTheScreenShows) {
    const vel::Image text = vel::test::renderText(
        {.width = 400, .height = 120, .pointSize = 28, .texts = {{20, 45, "Velmaron Ready"}, {20, 100, "Total 4521"}}});
    ASSERT_FALSE(text.empty());
    const ShownPicture screen(server_.display(), text, 200, 150, ShownPicture::GreenPatch::With);
    ASSERT_NE(screen.dpy, nullptr);

    // A colour first, so the search module is loaded beside the OCR module. Then both lines as one; the second
    // line alone, as one line of text; a condition on what was read.
    for (const char* engine : {"0", "1"}) {
        SCOPED_TRACE(std::string("engine ") + engine);
        const fs::path out = dir_ / (std::string("read-") + engine + ".txt");
        auto player = sealDocument(document(
            R"({"t": "waitcolor", "hsv": [50, 200, 200, 70, 255, 255], "timeout": 5000, "abort": true},)"
            R"({"t": "readtext", "var": "all", "oneline": true, "rx": 200, "ry": 150, "rw": 400, "rh": 120},)"
            R"( {"t": "readtext", "var": "total", "ocrpsm": 7, "rx": 200, "ry": 210, "rw": 400, "rh": 60},)"
            R"( {"t": "loopstart", "loopkind": 4, "text": "${total} == 'Total 4521'"},)"
            R"( {"t": "runcommand", "cmd": "printf '%s|%s' '${all}' '${total}' > ')" + out.string() + R"('"},)"
            R"( {"t": "loopend"})",
            std::string(R"(, "ocrengine": )") + engine));
        EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0) << boxes();
        EXPECT_EQ(readFile(out), "Velmaron Ready Total 4521|Total 4521");
    }
}

// The document's page mode is set at start-up by the player and read by Tesseract inside the OCR module: a
// step whose page mode Tesseract does not have (20) reads in the document's mode, one line (7), so two words
// far apart on one line come back as one line and not as the two pieces of the default sparse mode (11).
TEST_F(PlayerProgram, ReadTextStepsUseTheDocumentsPageMode) {
    const vel::Image text = vel::test::renderText(
        {.width = 900, .height = 60, .pointSize = 24, .texts = {{20, 40, "Alpha"}, {710, 40, "Omega"}}});
    ASSERT_FALSE(text.empty());
    const ShownPicture screen(server_.display(), text, 100, 150, ShownPicture::GreenPatch::With);
    ASSERT_NE(screen.dpy, nullptr);

    const fs::path out = dir_ / "read.txt";
    auto player = sealDocument(document(
        R"({"t": "waitcolor", "hsv": [50, 200, 200, 70, 255, 255], "timeout": 5000, "abort": true},)"
        R"({"t": "readtext", "var": "t", "ocrpsm": 20, "rx": 100, "ry": 150, "rw": 900, "rh": 60},)"
        R"( {"t": "runcommand", "cmd": "printf '%s' '${t}' > ')" + out.string() + R"('"})",
        R"(, "ocrengine": 1, "ocrpsm": 7)"));
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0) << boxes();
    EXPECT_EQ(readFile(out), "Alpha Omega");
}

// The threads of a running program, and the processor time the process has taken, in clock ticks (threads that
// ended included).
struct ThreadTimes {
    int threads = 0;
    long long ticks = 0;
};

ThreadTimes threadTimes(pid_t pid) {
    ThreadTimes times;
    const fs::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator(process / "task", error)) ++times.threads;
    const std::string stat = readFile(process / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return times;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        long long value = 0;
        std::from_chars(field.data(), field.data() + field.size(), value);
        if (i == 14 || i == 15) times.ticks += value;  // user and system time
    }
    return times;
}

// A command whose file tells the test that the steps before it are done, then a sleep that lasts until the test
// ends the player (whileAsleepAfter).
std::string signThenSleep(const std::string& command) {
    return R"({"t": "runcommand", "cmd": ")" + command + R"("}, {"t": "sleep", "s": 600})";
}

std::string touchThenSleep(const fs::path& sign) { return signThenSleep("touch '" + sign.string() + "'"); }

// Waits for `sign`, written by the command of signThenSleep, and runs `whileAsleep` during the sleep that follows;
// then ends the player with a termination signal, which stops the run as the stop key does (exit code 0). On a
// busy machine the test may come round to it late, but the macro is still asleep. False when no sign came.
bool whileAsleepAfter(pid_t pid, const fs::path& sign, const std::function<void()>& whileAsleep) {
    const bool signalled = vel::test::waitUntil([&] { return fs::exists(sign); }, 60s);
    if (signalled) whileAsleep();
    waitForSignalWatcher(pid);
    kill(pid, SIGTERM);
    return signalled;
}

// The program's threads and processor time over one second of its macro's sleep, from 300 ms after the command
// before it wrote `sign`.
struct QuietSecond {
    bool signalled = false;
    ThreadTimes start, end;
    long long ticks() const { return end.ticks - start.ticks; }
};

QuietSecond quietSecond(pid_t pid, const fs::path& sign) {
    QuietSecond second;
    second.signalled = whileAsleepAfter(pid, sign, [&] {
        std::this_thread::sleep_for(300ms);
        second.start = threadTimes(pid);
        std::this_thread::sleep_for(1000ms);
        second.end = threadTimes(pid);
    });
    return second;
}

// Tesseract's OpenMP team is held to one thread in the program, so nothing waits or spins after a read, and the
// programs the macro starts do not inherit that limit: not those that start while the OCR engines load beside
// the first steps, nor those after the read. A limit the user set is the one that holds, for Tesseract and for
// the commands.
TEST_F(PlayerProgram, TesseractLeavesNoThreadsBehindAndItsLimitToNoCommand) {
    const vel::Image text = vel::test::renderText(
        {.width = 400, .height = 120, .pointSize = 28, .texts = {{20, 45, "Velmaron Ready"}, {20, 100, "Total 4521"}}});
    ASSERT_FALSE(text.empty());
    const ShownPicture screen(server_.display(), text, 200, 150, ShownPicture::GreenPatch::With);
    ASSERT_NE(screen.dpy, nullptr);
    const fs::path seen = dir_ / "seen.txt";
    const fs::path out = dir_ / "environment.txt";
    std::string commands;
    for (int i = 0; i < 30; ++i)
        commands += R"({"t": "runcommand", "wait": true, "cmd": "echo \"${OMP_THREAD_LIMIT-unset}\" >> ')" +
                    seen.string() + R"('"},)";
    const std::string environmentThenSleep = signThenSleep("env > '" + out.string() + "'");
    auto player = sealDocument(document(
        commands + R"({"t": "waitcolor", "hsv": [50, 200, 200, 70, 255, 255], "timeout": 20000, "abort": true},)" +
            R"({"t": "readtext", "var": "all", "rx": 200, "ry": 150, "rw": 400, "rh": 120},)" + environmentThenSleep,
        R"(, "ocrengine": 1)"));

    // The baseline: what this machine, as busy as it is now, gives a program whose macro only sleeps.
    extraEnv_ = {"OMP_THREAD_LIMIT"};  // a name alone takes it out of the environment
    QuietSecond idle;
    EXPECT_EQ(play(sealDocument(document(environmentThenSleep)), {"--silent"},
                   [&](pid_t pid) { idle = quietSecond(pid, out); }),
              0)
        << boxes();
    ASSERT_TRUE(idle.signalled);

    std::vector<int> threads;
    // The program's own limit first, then a user's of two threads: Tesseract's team has four.
    for (const std::string limit : {"unset", "2"}) {
        SCOPED_TRACE(limit);
        extraEnv_ = {limit == "unset" ? "OMP_THREAD_LIMIT" : "OMP_THREAD_LIMIT=" + limit};
        fs::remove(seen);
        fs::remove(out);
        QuietSecond afterRead;
        EXPECT_EQ(play(player, {"--silent"}, [&](pid_t pid) { afterRead = quietSecond(pid, out); }), 0) << boxes();
        ASSERT_TRUE(afterRead.signalled) << boxes();
        EXPECT_EQ(vel::test::splitText(readFile(seen), '\n'), std::vector<std::string>(30, limit));
        const std::vector<std::string> environment = vel::test::splitText(readFile(out), '\n');
        const auto limitSeen = std::find_if(environment.begin(), environment.end(),
                                            [](const std::string& line) { return line.starts_with("OMP_THREAD_LIMIT="); });
        EXPECT_EQ(limitSeen == environment.end() ? "unset" : limitSeen->substr(17), limit);
        // A thread that spins takes 100 ticks a second; handing the heap back after the read takes a few.
        EXPECT_LE(afterRead.ticks(), idle.ticks() + 20) << "the program kept working while its macro slept";
        threads.push_back(afterRead.start.threads);
    }
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_LT(threads[0], threads[1]) << "an OpenMP team read the text";
}

// Whether a running program has mapped a library.
bool mapsLibrary(pid_t pid, const std::string& library) {
    return readFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

TEST_F(PlayerProgram, OcrModuleIsLoadedOnlyForMacrosThatReadText) {
    struct Case {
        const char* steps;
        bool loads;
    };
    const fs::path sign = dir_ / "sign";
    const Case cases[] = {
        {R"({"t": "comment"})", false},
        {R"({"t": "readtext", "var": "t", "rw": 10, "rh": 10})", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.steps);
        fs::remove(sign);
        bool loaded = !row.loads;
        auto player = sealDocument(document(std::string(row.steps) + ", " + touchThenSleep(sign), R"(, "ocrengine": 1)"));
        EXPECT_EQ(play(player, {"--silent"},
                       [&](pid_t pid) {
                           EXPECT_TRUE(whileAsleepAfter(pid, sign, [&] { loaded = mapsLibrary(pid, "libtesseract"); }));
                       }),
                  0)
            << boxes();
        EXPECT_EQ(loaded, row.loads);
    }
}

// Without its OCR module the program cannot read text: the step ends the run with the engine's own words. A
// document that asks for Tesseract falls back to the built-in engine when Tesseract cannot start, so that is
// the engine whose words they are.
TEST_F(PlayerProgram, ReadTextWithoutTheOcrModuleStopsWithTheEnginesError) {
    const fs::path bare = dir_ / "player-without-ocr";
    ASSERT_EQ(runProgram({VEL_OBJCOPY, "--remove-section", ".velrsrc.OCRMODULE.1", VEL_PLAYER, bare.string()}, {}), 0);
    struct Case {
        const char* engine;
        const char* reason;
    };
    const Case cases[] = {
        {"1", "OCR failed to start: the program carries no OCRMODULE module"},
        {"0", "OCR failed to start: the program carries no OCRMODULE module"},
    };
    for (const Case& row : cases) {
        const fs::path doc = dir_ / "read.json";
        writeFile(doc, document(R"({"t": "readtext", "var": "t"})", std::string(R"(, "ocrengine": )") + row.engine));
        const fs::path player = dir_ / (std::string("sealed-without-ocr-") + row.engine);
        ASSERT_EQ(runProgram({VEL_SEAL_TOOL, "--player", bare.string(), "--output", player.string(), "--document",
                              doc.string()},
                             {}),
                  0);
        fs::remove(boxes_);
        EXPECT_EQ(play(player, {"--silent", "--verbose"}), 4);
        EXPECT_EQ(boxes(), std::string("Velmaron|warning|ok|\"Demo\" stopped: ") + row.reason + "\n");
    }
}

}  // namespace

// Monitor rows in the real program: the watching threads share the run's capture and the searches of the
// program's vision module.
class MonitorProgram : public PlayerProgram {
protected:
    MonitorProgram() {
        picture_.width = 24;
        picture_.height = 16;
        for (int i = 0; i < 24 * 16; ++i)
            picture_.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 104729 % 16777199));
    }
    ~MonitorProgram() override {
        if (dpy_ != nullptr) {
            if (pixmap_ != 0) XFreePixmap(dpy_, pixmap_);
            XCloseDisplay(dpy_);
        }
    }

    // The picture in a window at 300,200, mapped or not.
    void showPicture(bool shown) {
        if (dpy_ == nullptr) {
            dpy_ = XOpenDisplay(server_.display().c_str());
            ASSERT_NE(dpy_, nullptr);
            window_ = vel::test::makeTestWindow(dpy_, 300, 200, picture_.width, picture_.height, 0);
            pixmap_ = vel::test::paintPicture(dpy_, window_, picture_);
        }
        vel::test::showWindow(dpy_, window_, shown);
    }

    // A macro that watches for the picture, named "logo", with these rows: by default an endless one of short
    // sleeps. `chats` are further members of the monitors' settings, each followed by a comma.
    fs::path sealWatcher(const std::string& rows, const std::string& steps = R"({"t": "sleep", "s": 0.05})",
                         int repeat = 0, const std::string& chats = "") {
        const std::string crops = R"(, "repeat": )" + std::to_string(repeat) +
                                  R"(, "crops": {"crops": [{"name": "Logo", "w": 24, "h": 16, "png": ")" +
                                  vel::encodeBase64(vel::encodePng(picture_)) + R"("}]}, "monitors": {)" + chats +
                                  R"("rows": [)" + rows + "]}";
        return sealDocument(document(steps, crops));
    }

    // The chats of every player this test starts go to this local server (or this address) instead.
    void routeChatsTo(const std::string& caFile, const std::string& connectTo) {
        extraEnv_ = {"VELMARON_TEST_CA_FILE=" + caFile, "VELMARON_TEST_CONNECT_TO=" + connectTo};
    }
    void routeChatsTo(const vel::test::HttpsTestServer& https) {
        ASSERT_TRUE(https.ok()) << https.error();
        routeChatsTo(https.caFile(), https.connectTo());
    }

    bool waitForBoxes(size_t lines, std::chrono::milliseconds patience = 10s) {
        for (auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;) {
            const std::string log = boxes();
            if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Waits until the window's status line has shown `text` `count` times (players started with --controls).
    bool waitForWindowStatus(const std::string& text, size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            const std::string log = readFile(dir_ / "window.log");
            size_t found = 0;
            for (size_t at = log.find("status|" + text); at != std::string::npos; at = log.find("status|" + text, at + 1))
                ++found;
            if (found >= count) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    vel::Image picture_;
    Display* dpy_ = nullptr;
    Window window_ = 0;
    Pixmap pixmap_ = 0;
};

TEST_F(MonitorProgram, PopupRowsShowTheirBoxesWhenThePictureAppearsAndGoesAway) {
    showPicture(false);
    auto player = sealWatcher(R"({"image": "logo", "popup": true, "checkms": 100},)"
                              R"( {"image": "logo", "popup": true, "gone": true, "checkms": 100},)"
                              R"( {"image": "logo", "popup": true, "on": false, "message": "switched off"})");
    int code = play(player, {"--silent"}, [&](pid_t pid) {
        EXPECT_TRUE(waitForSignalWatcher(pid));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(boxes(), "") << "nothing to see yet";
        showPicture(true);
        EXPECT_TRUE(waitForBoxes(1)) << "no box for the picture that appeared";
        showPicture(false);
        EXPECT_TRUE(waitForBoxes(2)) << "no box for the picture that went away";
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(boxes(),
              "Velmaron|warning|ok|\"logo\" appeared.\\n\\nlogo at 300,200  (24x16)  100.0%\n"
              "Velmaron|warning|ok|\"logo\" went away.\\n\\nlogo \n");
}

TEST_F(MonitorProgram, StopRowEndsAnEndlessRunWithExitZero) {
    showPicture(true);
    auto player = sealWatcher(R"({"image": "logo", "stop": true, "message": "found it"})");
    EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0);
    EXPECT_EQ(boxes(), "") << "a stop row without a popup shows nothing, and the run did not fail";
}

namespace {

const std::string kBothChats =
    R"("botToken": "42:test-token", "chatId": "-100 7&x", "discordWebhook": "https://discord.com/api/webhooks/1/x", )";

// The requests from `first` to `last`, by path: the senders of one message race each other.
std::vector<vel::test::RecordedRequest> requestsByPath(const vel::test::HttpsTestServer& https, int first, int last) {
    std::vector<vel::test::RecordedRequest> all;
    for (int i = first; i <= last; ++i) {
        all.push_back(vel::test::recordedRequest(https, i));
        EXPECT_EQ(all.back().parseError, "");
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return all;
}

std::string formField(const vel::test::RecordedRequest& request, const char* name) {
    return request.record.get("form").get(name).at(0).getString("<missing>");
}

// The message a Discord JSON text carries.
std::string discordContent(const std::string& jsonText) {
    vel::json::Value value;
    vel::json::ParseError error;
    if (!vel::json::parse(jsonText, value, &error)) return "<not JSON: " + error.message + ">";
    return value.get("content").getString("<missing>");
}

}  // namespace

// The notify step goes to both chats as text; then a row with "shot" sends its alert to both with one picture of
// the whole screen, and its stop ends the run.
TEST_F(MonitorProgram, NotifyStepAndChatRowReachTelegramAndDiscord) {
    const vel::test::HttpsTestServer https;
    routeChatsTo(https);
    showPicture(false);
    auto player = sealWatcher(R"({"image": "logo", "telegram": true, "discord": true, "shot": true, "stop": true,)"
                              R"( "message": "Logo is \"up\" & ready", "checkms": 100})",
                              R"({"t": "notify", "text": "hello ü"}, {"t": "sleep", "s": 20})", 1, kBothChats);
    // A red patch, so the screenshot can be told from a black or channel-swapped one.
    XMapRaised(dpy_, vel::test::makeTestWindow(dpy_, 600, 400, 40, 40, 0xFF0000));
    XSync(dpy_, False);
    const auto started = std::chrono::steady_clock::now();
    const int code = play(player, {"--silent", "--verbose"}, [&](pid_t) {
        EXPECT_TRUE(https.waitForRequests(2, 10s)) << "the notify step sent nothing";
        showPicture(true);
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the stop row did not stop the run";
    EXPECT_EQ(boxes(), "");
    ASSERT_EQ(https.requestCount(), 4) << "every message is out before the program ends";

    const auto notified = requestsByPath(https, 1, 2);
    EXPECT_EQ(notified[0].path(), "/api/webhooks/1/x");
    EXPECT_EQ(discordContent(notified[0].body), "Velmaron\nhello ü");
    EXPECT_EQ(notified[1].path(), "/bot42:test-token/sendMessage");
    EXPECT_EQ(formField(notified[1], "chat_id"), "-100 7&x");
    EXPECT_EQ(formField(notified[1], "text"), "Velmaron\nhello ü");

    const std::string text = "Velmaron monitor\nLogo is \"up\" & ready\n\nlogo at 300,200  (24x16)  100.0%";
    const auto alerted = requestsByPath(https, 3, 4);
    const auto& discord = alerted[0];
    const auto& telegram = alerted[1];
    ASSERT_EQ(discord.path(), "/api/webhooks/1/x");
    ASSERT_EQ(discord.record.get("parts").items().size(), 2u) << discord.record.get("parts").items().size();
    EXPECT_EQ(discordContent(discord.partBytes(0)), text);
    EXPECT_EQ(discord.part(1).get("filename").getString(""), "capture.jpg");
    ASSERT_EQ(telegram.path(), "/bot42:test-token/sendPhoto");
    ASSERT_EQ(telegram.record.get("parts").items().size(), 3u);
    EXPECT_EQ(telegram.partBytes(0), "-100 7&x");
    EXPECT_EQ(telegram.partBytes(1), text);
    EXPECT_EQ(telegram.part(2).get("name").getString(""), "photo");
    EXPECT_EQ(telegram.part(2).get("content_type").getString(""), "image/jpeg");

    // One screenshot of the whole screen, shared by both.
    const std::string shot = telegram.partBytes(2);
    EXPECT_EQ(discord.partBytes(1), shot);
    const vel::Image picture = vel::decodeImage(std::span(reinterpret_cast<const uint8_t*>(shot.data()), shot.size()));
    EXPECT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 800);
    const uint32_t red = picture.pixels[static_cast<size_t>(420 * picture.width + 620)];
    EXPECT_GT((red >> 16) & 0xFF, 200u) << std::hex << red;
    EXPECT_LT((red >> 8) & 0xFF, 60u) << std::hex << red;
    EXPECT_LT(red & 0xFF, 60u) << std::hex << red;
}

// A chat that fails (an error answer, nobody listening) is logged and dropped: the run goes on to its end and
// does not count as failed.
TEST_F(MonitorProgram, FailingChatsNeitherStopNorFailTheRun) {
    showPicture(true);
    const auto player = sealWatcher(R"({"image": "logo", "telegram": true, "discord": true, "shot": true})",
                                    R"({"t": "sleep", "s": 1.5})", 1, kBothChats);
    const vel::test::HttpsTestServer failing({.status = 500});
    ASSERT_TRUE(failing.ok()) << failing.error();
    // A port that is bound but not listening refuses every connection.
    const int bound = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string closedPort = "::127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // A server whose certificate comes from another authority than the one trusted fails the TLS handshake.
    const vel::test::HttpsTestServer stranger(vel::test::HttpsTestServer::Options{});
    ASSERT_TRUE(stranger.ok()) << stranger.error();

    // Without its HTTPS library (here a broken file the loader takes first) neither message can go.
    const fs::path libraries = dir_ / "libs";
    fs::create_directories(libraries);
    writeFile(libraries / "libcurl.so.4", "not a library");

    struct Case {
        const char* what;
        std::string caFile;
        std::string connectTo;
        const char* reason;  // a piece of each line
        std::string libraryPath = {};
    };
    const Case cases[] = {
        {"refused by the service", failing.caFile(), failing.connectTo(), "HTTP 500"},
        {"nobody listening", failing.caFile(), closedPort, "(curl error 7)"},
        {"a certificate from an authority not trusted", stranger.caFile(), failing.connectTo(),
         "unable to get local issuer certificate (curl error 60)"},
        {"no HTTPS library", failing.caFile(), failing.connectTo(),
         "HTTPS is unavailable (libcurl.so.4 cannot be loaded (", libraries.string()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        routeChatsTo(row.caFile, row.connectTo);
        if (!row.libraryPath.empty()) extraEnv_.push_back("LD_LIBRARY_PATH=" + row.libraryPath);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(play(player, {"--silent", "--verbose"}), 0);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 1500ms) << "the run ended early";
        EXPECT_LT(took, 8s);
        EXPECT_EQ(boxes(), "");
        // Each message not sent is one line on standard error, as in the log; the senders race, so sorted.
        std::vector<std::string> lines = vel::test::splitText(standardError(), '\n');
        std::sort(lines.begin(), lines.end());
        ASSERT_EQ(lines.size(), 2u) << standardError();
        EXPECT_EQ(lines[0].rfind("Discord message with picture not sent: ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("Telegram message with picture not sent: ", 0), 0u) << lines[1];
        for (const std::string& line : lines) EXPECT_NE(line.find(row.reason), std::string::npos) << line;
    }
    EXPECT_EQ(failing.requestCount(), 2) << "the error answers reached the server";
    close(bound);
}

// A row watching for a GIF crop in a player whose picture module cannot load (here libgif is a broken file the
// loader takes first): the row is off, and says so once on standard error, naming the picture's kind and the
// library, while the run goes on to its end. The same row with the PNG crop watches, and is silent.
TEST_F(MonitorProgram, RowWhoseCropCannotBeReadSaysSoOnceAndTheRunGoesOn) {
    const std::vector<uint8_t> pngBytes = vel::encodePng(picture_);
    writeFile(dir_ / "logo.png", std::string(pngBytes.begin(), pngBytes.end()));
    ASSERT_EQ(runProgram({"/usr/bin/convert", (dir_ / "logo.png").string(), (dir_ / "logo.gif").string()}, {}), 0);
    const std::string gif = readFile(dir_ / "logo.gif");
    const fs::path libraries = dir_ / "libs";
    fs::create_directories(libraries);
    writeFile(libraries / "libgif.so.7", "not a library");
    extraEnv_ = {"LD_LIBRARY_PATH=" + libraries.string()};
    const auto watching = [&](const std::vector<uint8_t>& bytes) {
        const std::string crops = R"(, "crops": {"crops": [{"name": "Logo", "w": 24, "h": 16, "png": ")" +
                                  vel::encodeBase64(bytes) + R"("}]}, "monitors": {"rows": [)" +
                                  R"({"image": "logo", "popup": true, "checkms": 100}]})";
        return sealDocument(document(R"({"t": "sleep", "s": 1})", crops));
    };
    showPicture(true);
    for (const std::string& how : {std::string("--silent"), std::string("--verbose")}) {
        EXPECT_EQ(play(watching(std::vector<uint8_t>(gif.begin(), gif.end())), {how}), 0);
        const std::string line = standardError();
        EXPECT_EQ(line.rfind("Monitor row \"logo\" is off: the GIF picture \"Logo\" cannot be read: libgif.so.7 ", 0),
                  0u)
            << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "once, though the row was due ten times:\n" << line;
        EXPECT_EQ(boxes(), "") << "the row is off, though its picture is on the screen";
    }
    EXPECT_EQ(play(watching(pngBytes)), 0);
    EXPECT_EQ(standardError(), "");
    EXPECT_EQ(boxes(), "Velmaron|warning|ok|\"logo\" appeared.\\n\\nlogo at 300,200  (24x16)  100.0%\n");
}

// A message still on its way when the run ends holds the exit until its answer, and no longer.
TEST_F(MonitorProgram, ExitWaitsForAMessageInFlight) {
    const vel::test::HttpsTestServer slow({.delayMs = 1500});
    routeChatsTo(slow);
    showPicture(true);
    const auto player = sealWatcher(R"({"image": "logo", "telegram": true, "stop": true})",
                                    R"({"t": "sleep", "s": 20})", 1, kBothChats);
    std::chrono::steady_clock::time_point arrived;
    EXPECT_EQ(play(player, {"--silent"},
                   [&](pid_t) {
                       EXPECT_TRUE(slow.waitForRequests(1, 10s));
                       arrived = std::chrono::steady_clock::now();
                   }),
              0);
    const auto waited = std::chrono::steady_clock::now() - arrived;
    EXPECT_GE(waited, 1200ms) << "the program did not wait for the answer";
    EXPECT_LT(waited, 4s);
}

// The window's runs start and stop the monitors: a picture that comes back between runs raises nothing, and
// the next run sees it again.
TEST_F(MonitorProgram, WindowRunsStartAndStopTheMonitors) {
    showPicture(true);
    const auto player = sealWatcher(R"({"image": "logo", "popup": true, "checkms": 100})", R"({"t": "sleep", "s": 1})", 1);
    const int code = play(player, {"--controls", "--run"}, [&](pid_t pid) {
        EXPECT_TRUE(waitForBoxes(1)) << "the first run raised nothing";
        EXPECT_TRUE(waitForWindowStatus("Finished 1 run(s).", 1));
        showPicture(false);
        std::this_thread::sleep_for(300ms);
        showPicture(true);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(boxes().size(), boxes().find('\n') + 1) << "the monitors watched on after the run:\n" << boxes();
        for (int i = 0; i < 20 && !waitForBoxes(2, 500ms); ++i) pressKey(server_.display(), XK_F4);
        EXPECT_TRUE(waitForBoxes(2)) << "the second run raised nothing";
        EXPECT_TRUE(waitForWindowStatus("Finished 1 run(s).", 2));
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(code, 0);
}

// The HTTPS module (and libcurl with it) is loaded at start for a macro that names a chat, and never for one
// that does not, monitor rows or not.
TEST_F(MonitorProgram, HttpsModuleIsLoadedOnlyForMacrosThatNameAChat) {
    struct Case {
        const char* chats;
        bool loads;
    };
    const Case cases[] = {
        {"", false},
        {R"("discordWebhook": "https://discord.com/api/webhooks/1/x", )", true},
    };
    const fs::path sign = dir_ / "sign";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.chats);
        fs::remove(sign);
        bool loaded = !row.loads;
        const auto player =
            sealWatcher(R"({"image": "logo", "popup": true, "checkms": 100})", touchThenSleep(sign), 1, row.chats);
        EXPECT_EQ(play(player, {"--silent"},
                       [&](pid_t pid) {
                           EXPECT_TRUE(whileAsleepAfter(pid, sign, [&] { loaded = mapsLibrary(pid, "libcurl"); }));
                       }),
                  0);
        EXPECT_EQ(loaded, row.loads);
    }
}

// A row that stops the run in the window is not a stop by the user: the run counts as finished.
TEST_F(MonitorProgram, StopRowInTheWindowEndsTheRunAsFinished) {
    showPicture(true);
    const auto player = sealWatcher(R"({"image": "logo", "stop": true})", R"({"t": "sleep", "s": 20})", 1);
    const auto started = std::chrono::steady_clock::now();
    const int code = play(player, {"--controls", "--run", "--verbose"}, [&](pid_t pid) {
        EXPECT_TRUE(waitForWindowStatus("Finished 0 run(s).", 1));
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(boxes(), "");
}
