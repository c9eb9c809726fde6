// A display that goes away under a running player (the X server killed, or the session ended): sealed players
// run as real processes on a private X server, which the test then kills. Whatever the player was doing, it
// ends at once as a failed run, says so in one line, and is not brought down by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "platform/processes/box_process.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_server.h"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string document(const std::string& events, const std::string& extra = "") {
    return R"({"format": 14, "title": "Demo")" + extra + R"(, "recording": {"version": 4, "events": [)" + events +
           "]}}";
}

// A picture that is on no screen, for a search that waits for it.
std::string cropsOfAnAbsentPicture() {
    vel::Image crop;
    crop.width = 12;
    crop.height = 12;
    for (int i = 0; i < 144; ++i) crop.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 997 % 251) << 8 | 200u);
    return R"(, "crops": {"crops": [{"name": "Logo", "w": 12, "h": 12, "png": ")" +
           vel::encodeBase64(vel::encodePng(crop)) + R"("}]})";
}

// Shift and the left button held on the server, seen from a connection of the test's own.
bool shiftAndLeftButtonHeld(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    char keys[32];
    XQueryKeymap(dpy, keys);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const bool shiftDown = (keys[shift / 8] & (1 << (shift % 8))) != 0;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &x, &y, &mask);
    XCloseDisplay(dpy);
    return shiftDown && (mask & Button1Mask) != 0;
}

bool mapsLibrary(pid_t pid, const std::string& library) {
    return vel::test::readFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

// Whether a player's boxes are recorded to a file or shown on the display for real.
enum class Boxes { Recorded, Shown };

// A sealed player running on its own, with its standard error kept in a file.
class RunningPlayer {
public:
    RunningPlayer(const fs::path& program, const std::vector<std::string>& args, const std::string& display,
                  const fs::path& dir, Boxes boxes = Boxes::Recorded)
        : stderr_(dir / "stderr.txt"), boxes_(dir / "boxes.log"), windowLog_(dir / "window.log"),
          boxButtons_(dir / "box-buttons") {
        fs::remove(stderr_);
        fs::remove(boxes_);
        fs::remove(windowLog_);
        fs::remove(boxButtons_);
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        // A shown box writes where its buttons are once it is up: the sign that it is open.
        pid_ = vel::test::startProgram(all,
                                       {{"DISPLAY", display},
                                        boxes == Boxes::Recorded
                                            ? std::pair<std::string, std::string>{"VELMARON_BOX_LOG", boxes_.string()}
                                            : std::pair<std::string, std::string>{"VELMARON_BOX_GEOMETRY",
                                                                                  boxButtons_.string()},
                                        {"VELMARON_WINDOW_LOG", windowLog_.string()}},
                                       stderr_.string());
    }
    ~RunningPlayer() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // The raw wait status, or nothing when the player did not end in time (the destructor kills it).
    std::optional<int> waitForEnd(std::chrono::milliseconds timeout) {
        int status = 0;
        const bool ended = vel::test::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!ended) return std::nullopt;
        ended_ = true;
        return status;
    }
    std::string standardError() const { return vel::test::readFile(stderr_); }
    std::string boxes() const { return vel::test::readFile(boxes_); }
    std::string windowLog() const { return vel::test::readFile(windowLog_); }
    bool boxShown() const { return !vel::test::readFile(boxButtons_).empty(); }

private:
    fs::path stderr_;
    fs::path boxes_;
    fs::path windowLog_;
    fs::path boxButtons_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

class DisplayLoss : public testing::Test {
public:
    void SetUp() override { dir_ = vel::test::makeTempDir("vel-display-loss"); }

    fs::path seal(const std::string& json) {
        const fs::path doc = dir_ / ("doc-" + std::to_string(++sealed_) + ".json");
        std::ofstream(doc, std::ios::binary) << json;
        const fs::path out = dir_ / ("player-" + std::to_string(sealed_));
        const pid_t pid = fork();
        if (pid == 0) {
            execl(VEL_SEAL_TOOL, VEL_SEAL_TOOL, "--player", VEL_PLAYER, "--output", out.c_str(), "--document",
                  doc.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sealing failed";
        return out;
    }

    vel::test::TempHome home_;
    fs::path dir_;
    int sealed_ = 0;
};

// What the player is doing when its display goes away.
struct Activity {
    const char* what;
    std::string document;
    std::vector<std::string> args;
    // True once the player is doing it.
    std::function<bool(const RunningPlayer&, const std::string& display)> busy;
    int signal;  // that ends the server: a crash, or the orderly end of a session
};

void expectEndAsAFailedRun(const Activity& activity, DisplayLoss& test) {
    SCOPED_TRACE(activity.what);
    vel::test::XvfbServer server(1280, 800);
    ASSERT_TRUE(server.ok()) << server.error();
    RunningPlayer player(test.seal(activity.document), activity.args, server.display(), test.dir_);
    ASSERT_TRUE(vel::test::waitUntil([&] { return activity.busy(player, server.display()) || !player.running(); }, 30s));
    ASSERT_TRUE(player.running()) << player.standardError() << player.boxes();
    // A player that holds keys has a guardian to put them back; it must not outlive the display either.
    const pid_t guardian = vel::test::awaitChildNamed(player.pid(), "velmaron-guard", 2s);

    const auto killed = std::chrono::steady_clock::now();
    server.endWith(activity.signal);
    const std::optional<int> status = player.waitForEnd(2s);
    ASSERT_TRUE(status.has_value()) << "still running 2 s after the display went away";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << (WCOREDUMP(*status) ? ", core" : "");
    EXPECT_EQ(WEXITSTATUS(*status), 4);
    EXPECT_EQ(player.standardError(), "\"Demo\" stopped: the display went away\n");
    EXPECT_EQ(player.boxes(), "") << "no box without a display";
    if (guardian > 0) {
        EXPECT_TRUE(vel::test::waitUntil([&] { return !vel::test::processRuns(guardian); }, 2s)) << "the guardian ran on";
    }
}

const std::string kHold = R"({"t": "keydown", "key": "lshift"}, {"t": "mousedown", "btn": "left"},)"
                          R"( {"t": "sleep", "s": 60})";

// A command between a first search or read and the next writes `sign`: once it is there, the engines have
// started and the next search or read is under way, not still starting.
std::string signOf(const fs::path& sign) { return R"({"t": "runcommand", "cmd": "touch ')" + sign.string() + R"('"})"; }

TEST_F(DisplayLoss, AHeadlessMacroHoldingInputAndASearchAndAReadEndAsFailedRuns) {
    const fs::path sign = dir_ / "under-way";
    const auto signWritten = [&sign](const RunningPlayer&, const std::string&) { return fs::exists(sign); };
    const std::string search = R"({"t": "waitimage", "image": "logo", "timeout": 60000, "abort": true})";
    const std::string read = R"({"t": "readtext", "var": "t", "rx": 0, "ry": 0, "rw": 400, "rh": 100})";
    const Activity activities[] = {
        {"a headless macro holding Shift and the left button", document(kHold), {"--silent"},
         [](const RunningPlayer&, const std::string& display) { return shiftAndLeftButtonHeld(display); }, SIGKILL},
        {"a search waiting for a picture that never shows",
         // Any colour at all: found at once, it starts the searches.
         document(R"({"t": "waitcolor", "hsv": [0, 0, 0, 179, 255, 255], "timeout": 20000, "abort": true}, )" +
                      signOf(sign) + ", " + search,
                  cropsOfAnAbsentPicture()),
         {"--silent"}, signWritten, SIGTERM},
        {"a read of the screen over and over",
         document(read + ", " + signOf(sign) + R"(, {"t": "marker", "label": "again"}, )" + read +
                  R"(, {"t": "goto", "target": "again"})"),
         {"--silent"}, signWritten, SIGKILL},
    };
    for (const Activity& activity : activities) {
        fs::remove(sign);
        expectEndAsAFailedRun(activity, *this);
    }
}

// The window's own connection breaks with the others; the toolkit would end the process its own way.
TEST_F(DisplayLoss, TheWindowDuringARunEndsAsAFailedRun) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        expectEndAsAFailedRun({"the window, running", document(kHold), {"--controls", "--run"},
                               [](const RunningPlayer& player, const std::string& display) {
                                   return player.windowLog().find("status|Step 3 | ") != std::string::npos &&
                                          shiftAndLeftButtonHeld(display);
                               },
                               signal},
                              *this);
    }
}

// The box is a child of the player with a connection of its own, and the player may hold none when it waits
// for it (the run is over): the box's end tells the player, which says so in its own line alone.
TEST_F(DisplayLoss, ABoxOpenWhenTheDisplayGoesEndsWithThePlayersLineAlone) {
    struct Case {
        const char* what;
        std::string document;
        std::vector<std::string> args;
        std::string standardError;
    };
    const std::string lost = "\"Demo\" stopped: the display went away\n";
    const Case cases[] = {
        {"the error box of a failed run", document(R"({"t": "goto", "target": "nowhere"})"), {"--silent", "--verbose"},
         "\"Demo\" stopped: no step labeled \"nowhere\" to jump to\n" + lost},
        {"a confirmation during a run", document(R"({"t": "confirmbox", "text": "Go on?"})"), {"--silent"}, lost},
    };
    for (const Case& row : cases) {
        for (const int signal : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE(row.what + std::string(signal == SIGKILL ? ", the server crashed" : ", the session ended"));
            vel::test::XvfbServer server(1280, 800);
            ASSERT_TRUE(server.ok()) << server.error();
            RunningPlayer player(seal(row.document), row.args, server.display(), dir_, Boxes::Shown);
            ASSERT_TRUE(vel::test::waitUntil([&] { return player.boxShown() || !player.running(); }, 30s));
            ASSERT_TRUE(player.running()) << player.standardError();

            server.endWith(signal);
            const std::optional<int> status = player.waitForEnd(3s);
            ASSERT_TRUE(status.has_value()) << "still running 3 s after the display went away";
            ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
            EXPECT_EQ(WEXITSTATUS(*status), 4);
            EXPECT_EQ(player.standardError(), row.standardError);
        }
    }
}

// Waits, polling often, for a sign of how far the player has come; false when it ended first or never got
// there.
bool waitClosely(RunningPlayer& player, const std::function<bool()>& sign) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sign()) return true;
        if (!player.running()) return false;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The toolkit meets the dead display wherever it is in its start: connecting, loading its libraries, reading
// the window's markup, drawing the first frame. Some of those places fall over (an abort, a null reply) before
// any connection of the player's notices; every one of them ends as a display loss, never with a core.
TEST_F(DisplayLoss, TheWindowStartingWhileTheDisplayGoesEndsAsItsLoss) {
    struct Stage {
        const char* what;
        std::function<bool(const RunningPlayer&)> reached;
    };
    const Stage stages[] = {
        {"the window module being loaded", [](const RunningPlayer& p) { return mapsLibrary(p.pid(), "libQt6Core"); }},
        {"Qt connecting", [](const RunningPlayer& p) { return mapsLibrary(p.pid(), "libqxcb"); }},
        {"the markup being read", [](const RunningPlayer& p) { return mapsLibrary(p.pid(), "libQt6Quick"); }},
        {"the first frame", [](const RunningPlayer& p) { return !p.windowLog().empty(); }},
    };
    const fs::path program = seal(document(R"({"t": "sleep", "s": 30})"));
    for (const Stage& stage : stages) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(stage.what);
            vel::test::XvfbServer server(1280, 800);
            ASSERT_TRUE(server.ok()) << server.error();
            RunningPlayer player(program, {"--controls", "--run"}, server.display(), dir_);
            if (!waitClosely(player, [&] { return stage.reached(player); }))
                FAIL() << "never reached: " << player.standardError();

            server.endWith(SIGKILL);
            const std::optional<int> status = player.waitForEnd(3s);
            ASSERT_TRUE(status.has_value()) << "still running 3 s after the display went away";
            ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status)
                                            << (WCOREDUMP(*status) ? ", core" : "");
            EXPECT_EQ(WEXITSTATUS(*status), 4);
            EXPECT_EQ(player.standardError(), "\"Demo\" stopped: the display went away\n");
        }
    }
}

}  // namespace

namespace {

// A box child of the player's program started by the test itself, which so learns how it ended: its wait
// status and what it wrote. The display goes `delay` after the child was started.
struct BoxChildEnd {
    std::optional<int> status;  // nothing when it was still running 5 s after the display went
    std::string standardError;
    std::string threads;  // when it was still running: each thread's name and where it waits in the kernel
};

std::string threadsOf(pid_t pid) {
    std::string threads;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::string name = vel::test::readFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        threads += "\n  " + name + ": " + vel::test::readFile(task.path() / "wchan");
    }
    return threads;
}

BoxChildEnd loseTheDisplayUnderABoxChild(std::chrono::microseconds delay, int signal, const fs::path& dir) {
    vel::test::XvfbServer server(1280, 800);
    EXPECT_TRUE(server.ok()) << server.error();
    const fs::path said = dir / "box-stderr.txt";
    int request[2], lifeline[2];
    EXPECT_EQ(pipe2(request, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(lifeline, O_CLOEXEC), 0);
    EXPECT_TRUE(vel::platform::writeBoxRequest(
        request[1], {"Velmaron", "Go on?", vel::platform::BoxIcon::Question, vel::platform::BoxButtons::YesNo}));
    close(request[1]);
    const pid_t child = fork();
    if (child == 0) {
        // Out of the way of the descriptors the child is given, then into place.
        const int requestEnd = fcntl(request[0], F_DUPFD, 10);
        const int lifelineEnd = fcntl(lifeline[0], F_DUPFD, 10);
        dup2(requestEnd, vel::platform::kBoxRequestFd);
        dup2(lifelineEnd, vel::platform::kBoxLifelineFd);
        const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        const rlimit noCore{0, 0};  // a crash shows in the wait status; no need for its core
        setrlimit(RLIMIT_CORE, &noCore);
        execl(VEL_PLAYER, VEL_PLAYER, vel::platform::kBoxModeSwitch, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(request[0]);
    close(lifeline[0]);
    std::this_thread::sleep_for(delay);
    server.endWith(signal);
    BoxChildEnd end;
    int status = 0;
    if (vel::test::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 5s)) {
        end.status = status;
    } else {
        end.threads = threadsOf(child);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(lifeline[1]);
    end.standardError = vel::test::readFile(said);
    return end;
}

// Wherever the box child is in its start when the display goes (loading its module, the toolkit connecting,
// the box being built and shown), it ends with its "not shown" code, in silence and not by a signal: the
// toolkit falls over on a dead connection while it starts, and Xlib prints a line of its own.
TEST_F(DisplayLoss, ABoxChildStartingWhileTheDisplayGoesEndsQuietlyWithItsCode) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        for (int step = 0; step < 12; ++step) {
            const auto delay = std::chrono::microseconds(step * 5000);  // 0 to 55 ms
            SCOPED_TRACE(std::to_string(step * 5) + " ms, " + (signal == SIGKILL ? "the server crashed" : "the session ended"));
            const BoxChildEnd end = loseTheDisplayUnderABoxChild(delay, signal, dir_);
            ASSERT_TRUE(end.status.has_value()) << "still running 5 s after the display went away" << end.threads;
            ASSERT_TRUE(WIFEXITED(*end.status)) << "ended by signal " << WTERMSIG(*end.status);
            EXPECT_EQ(WEXITSTATUS(*end.status), vel::platform::kBoxExitNotShown);
            EXPECT_EQ(end.standardError, "");
        }
    }
}

// Through the player: the box child appears and the display goes a moment later, while the box starts.
TEST_F(DisplayLoss, ABoxStartingWhenTheDisplayGoesEndsWithThePlayersLineAlone) {
    const fs::path program = seal(document(R"({"t": "confirmbox", "text": "Go on?"})"));
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(std::to_string(step * 4) + " ms after the box child appeared");
        vel::test::XvfbServer server(1280, 800);
        ASSERT_TRUE(server.ok()) << server.error();
        RunningPlayer player(program, {"--silent"}, server.display(), dir_, Boxes::Shown);
        if (!waitClosely(player, [&] { return vel::test::childWithArgument(player.pid(), "--velmaron-message-box") > 0; }))
            FAIL() << "no box child: " << player.standardError();
        std::this_thread::sleep_for(std::chrono::milliseconds(step * 4));

        server.endWith(SIGKILL);
        const std::optional<int> status = player.waitForEnd(3s);
        ASSERT_TRUE(status.has_value()) << "still running 3 s after the display went away";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 4);
        EXPECT_EQ(player.standardError(), "\"Demo\" stopped: the display went away\n");
    }
}

}  // namespace
