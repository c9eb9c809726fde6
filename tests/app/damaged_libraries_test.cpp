// Sealed players on machines whose libraries are damaged: a library cut short (a failed copy, a full disk, an
// interrupted upgrade), on LD_LIBRARY_PATH or in place of the system's own file, and a library of the right name
// that is not the one the player was built against. Each case ends in one line that names the library at fault
// and the exit code the README gives for the module it takes; never in a crash.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSystemLibraries = "/usr/lib/x86_64-linux-gnu";

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Outcome {
    int exitCode = -1;  // 128 + the signal that ended it; -1 when it had to be killed
    std::string standardError;
};

// Runs a program with these environment entries added, standard input and output on /dev/null.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& errors) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {-1, vel::test::readFile(errors)};
        }
        std::this_thread::sleep_for(10ms);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), vel::test::readFile(errors)};
}

// What a macro needs of the system, and what the player says and ends with when that is at fault.
struct Use {
    const char* what;
    std::string steps;
    std::string extra;  // further members of the document
    std::vector<std::string> args;
    bool boxesShown;  // real boxes, not recorded ones: the box child loads its module
    int exitCode;
    std::string lineStart;  // the line up to the library's name
};

class DamagedLibraries : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        dir_ = vel::test::makeTempDir("vel-damaged-libraries");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A crop in the given format: a PNG turned into it by ImageMagick.
    std::string cropIn(const std::string& extension) {
        vel::Image picture;
        picture.width = 10;
        picture.height = 8;
        for (int i = 0; i < 80; ++i) picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7919 % 16777213));
        const std::vector<uint8_t> png = vel::encodePng(picture);
        writeFile(dir_ / "crop.png", std::string(png.begin(), png.end()));
        const fs::path converted = dir_ / ("crop." + extension);
        EXPECT_EQ(run({"/usr/bin/convert", (dir_ / "crop.png").string(), converted.string()}, {}, dir_ / "convert.txt")
                      .exitCode,
                  0);
        const std::string bytes = vel::test::readFile(converted);
        return R"(, "crops": {"crops": [{"name": "Logo", "w": 10, "h": 8, "png": ")" +
               vel::encodeBase64(std::vector<uint8_t>(bytes.begin(), bytes.end())) + R"("}]})";
    }

    Use use(const std::string& what) {
        const std::string searchCrop = R"({"t": "waitimage", "image": "logo", "timeout": 200})";
        if (what == "GIF" || what == "TIFF" || what == "WebP") {
            const std::string extension = what == "GIF" ? "gif" : what == "TIFF" ? "tiff" : "webp";
            return {"a crop", searchCrop, cropIn(extension), {"--silent"}, false, 4,
                    "\"Demo\" stopped: the " + what + " picture \"Logo\" cannot be read: "};
        }
        if (what == "search")
            return {"a colour search", R"({"t": "clickcolor", "hsv": [50, 200, 200, 70, 255, 255], "timeout": 100})",
                    "", {"--silent"}, false, 4, "\"Demo\" stopped: its screen searches are unavailable ("};
        if (what == "window")
            return {"the window", R"({"t": "comment"})", "", {"--controls"}, false, 3,
                    "\"Demo\" could not show its window: "};
        if (what == "chat")
            return {"a message", R"({"t": "notify", "text": "hello"})",
                    R"(, "monitors": {"botToken": "42:test-token", "chatId": "7", "rows": []})", {"--silent"}, false, 0,
                    "Telegram message not sent: HTTPS is unavailable ("};
        if (what == "box")
            return {"a message box", R"({"t": "messagebox", "text": "Hello"})", "", {"--silent"}, true, 0,
                    "Velmaron: message boxes are unavailable: "};
        if (what == "text")
            return {"reading text", R"({"t": "readtext", "var": "t", "rw": 10, "rh": 10})", R"(, "ocrengine": 1)",
                    {"--silent"}, false, 4, "\"Demo\" stopped: OCR failed to start: "};
        ADD_FAILURE() << "no macro for " << what;
        return {};
    }

    // Each macro is sealed once per test: a player is tens of megabytes.
    fs::path seal(const Use& macro) {
        const std::string key = macro.steps + macro.extra;
        if (const auto found = sealed_.find(key); found != sealed_.end()) return found->second;
        const fs::path doc = dir_ / "doc.json";
        writeFile(doc, R"({"format": 14, "title": "Demo")" + macro.extra +
                           R"(, "recording": {"version": 4, "events": [)" + macro.steps + "]}}");
        const fs::path player = dir_ / ("player-" + std::to_string(sealed_.size() + 1));
        EXPECT_EQ(run({VEL_SEAL_TOOL, "--player", VEL_PLAYER, "--output", player.string(), "--document", doc.string()},
                      {}, dir_ / "seal.txt")
                      .exitCode,
                  0);
        sealed_.emplace(key, player);
        return player;
    }

    // Plays the macro with `before` in front of the player's command line (a program that runs it).
    Outcome play(const Use& macro, const std::vector<std::string>& env, const std::vector<std::string>& before = {}) {
        std::vector<std::string> argv = before;
        argv.push_back(seal(macro).string());
        argv.insert(argv.end(), macro.args.begin(), macro.args.end());
        std::vector<std::string> variables = {"DISPLAY=" + server_.display(),
                                              "VELMARON_WINDOW_LOG=" + (dir_ / "window.log").string(),
                                              // A message that went out after all would go nowhere.
                                              "VELMARON_TEST_CONNECT_TO=::127.0.0.1:9"};
        if (!macro.boxesShown) variables.push_back("VELMARON_BOX_LOG=" + (dir_ / "boxes.log").string());
        variables.insert(variables.end(), env.begin(), env.end());
        return run(argv, variables, dir_ / "stderr.txt");
    }

    // One line, the library named first (after `via`), `said` after it.
    void expectOneLine(const Outcome& outcome, const Use& macro, const std::string& via, const std::string& library,
                       const std::string& said) {
        const std::string start = macro.lineStart + via + library + " ";
        EXPECT_EQ(outcome.exitCode, macro.exitCode) << outcome.standardError;
        EXPECT_EQ(outcome.standardError.rfind(start, 0), 0u) << outcome.standardError;
        EXPECT_NE(outcome.standardError.find(said, start.size()), std::string::npos) << outcome.standardError;
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1)
            << outcome.standardError;
    }

    vel::test::XvfbServer server_{640, 480};
    fs::path dir_;
    std::map<std::string, fs::path> sealed_;
};

// The first bytes of a system library, as a failed copy leaves it.
fs::path cutCopy(const fs::path& dir, const std::string& library, std::size_t bytes) {
    const std::string whole = vel::test::readFile(fs::path(kSystemLibraries) / library);
    EXPECT_GT(whole.size(), bytes) << library;
    const fs::path folder = dir / ("cut-" + library + "-" + std::to_string(bytes));
    fs::create_directories(folder);
    writeFile(folder / library, whole.substr(0, bytes));
    return folder / library;
}

constexpr const char* kWindowModule = "the window module cannot load: ";
// Qt loads its platform plugin itself, with libQt6XcbQpa and the xcb libraries.
constexpr const char* kPlatformPlugin = "Qt's platform plugin cannot load: ";

const struct {
    const char* library;
    const char* use;
    const char* via = "";  // between the line's start and the library
} kCutLibraries[] = {
    {"libgif.so.7", "GIF"},
    {"libtiff.so.6", "TIFF"},
    {"libopencv_imgproc.so.406", "search"},
    {"libQt6Quick.so.6", "window", kWindowModule},
    {"libQt6XcbQpa.so.6", "window", kPlatformPlugin},
    {"libcurl.so.4", "chat"},
    {"libcurl.so.4", "text"},
    {"libQt6Widgets.so.6", "box"},
    {"libxkbcommon-x11.so.0", "box", kPlatformPlugin},
};

TEST_F(DamagedLibraries, ALibraryCutShortOnTheLibraryPathIsNamedAsDamaged) {
    for (const auto& c : kCutLibraries) {
        const Use macro = use(c.use);
        for (const std::size_t kept : {4096u, 8192u, 20480u}) {
            SCOPED_TRACE(std::string(c.library) + " cut to " + std::to_string(kept) + " bytes, for " + macro.what);
            const fs::path cut = cutCopy(dir_, c.library, kept);
            expectOneLine(play(macro, {"LD_LIBRARY_PATH=" + cut.parent_path().string()}), macro, c.via, c.library,
                          "is damaged (" + cut.string() + " is cut short: " + std::to_string(kept) + " bytes of at least ");
        }
    }
}

// The system's own file cut short, in a mount namespace of the player's own: the real file stays as it is.
TEST_F(DamagedLibraries, ASystemLibraryCutShortIsNamedAsDamaged) {
    std::vector<std::string> inNamespace = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    if (geteuid() != 0) inNamespace.push_back("--map-root-user");
    // Inside a chroot, whose root is no mount point, the namespace cannot be made private: the test is then
    // skipped rather than run with mounts that could reach the system's own namespace.
    std::vector<std::string> bare = inNamespace;
    bare.push_back("/bin/true");
    if (vel::test::runProgramForOutput(bare).exitCode != 0) GTEST_SKIP() << "no private mount namespace here";
    // The cut copy is mounted over the system's file, then the player runs in its place.
    inNamespace.insert(inNamespace.end(), {"/bin/sh", "-c", R"(mount --bind "$0" "$1" || exit 125; shift; exec "$@")"});
    const Use probe = use("search");
    {
        const fs::path cut = cutCopy(dir_, "libopencv_imgproc.so.406", 8192);
        std::vector<std::string> before = inNamespace;
        before.insert(before.end(), {cut.string(), std::string(kSystemLibraries) + "/libopencv_imgproc.so.406"});
        if (play(probe, {}, before).exitCode == 125) GTEST_SKIP() << "no private mount namespace here";
    }
    for (const auto& c : kCutLibraries) {
        const Use macro = use(c.use);
        SCOPED_TRACE(std::string(c.library) + " for " + macro.what);
        const fs::path cut = cutCopy(dir_, c.library, 8192);
        const std::string system = fs::canonical(fs::path(kSystemLibraries) / c.library).string();
        std::vector<std::string> before = inNamespace;
        before.insert(before.end(), {cut.string(), system});
        // The loader's cache may name the file by /lib or /usr/lib: the same file on a merged /usr.
        expectOneLine(play(macro, {}, before), macro, c.via, c.library,
                      "/x86_64-linux-gnu/" + std::string(c.library) + " is cut short: 8192 bytes of at least ");
    }
}

// A library under the right name that lacks what the player needs of it (here a stub that defines nothing of
// it) is the one named, not the library that found it lacking, and the user is sent to no package that is fine.
TEST_F(DamagedLibraries, ALibraryOfAnotherVersionIsTheOneNamed) {
    const struct {
        const char* stub;
        const char* library;
        const char* use;
        const char* via = "";
    } cases[] = {
        {"gif", "libgif.so.7", "GIF"},
        {"webpdemux", "libwebpdemux.so.2", "WebP"},
        {"webp", "libwebp.so.7", "WebP"},
        {"opencv_imgproc", "libopencv_imgproc.so.406", "search"},
        {"Qt6Quick", "libQt6Quick.so.6", "window", kWindowModule},
        {"Qt6Gui", "libQt6Gui.so.6", "window", kWindowModule},
        {"tesseract", "libtesseract.so.5", "text"},
    };
    for (const auto& c : cases) {
        const Use macro = use(c.use);
        SCOPED_TRACE(std::string("a stub ") + c.library + " for " + macro.what);
        expectOneLine(play(macro, {"LD_LIBRARY_PATH=" + std::string(VEL_STUBS) + "/stub-" + c.stub}), macro, c.via,
                      c.library, "is not the version ");
    }
}

}  // namespace
