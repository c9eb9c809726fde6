/*
 * Exercises the choice of log folders, the pruning of old logs and the daily file sink on real
 * files in a temporary directory. The fixture points XDG_STATE_HOME and HOME into that directory,
 * so the tested code resolves its folders there. File logging is switched by process-wide state:
 * diagnosticsFlags, which tests set and TearDown clears, and a "--log" argument that is read once
 * per process. For that reason the argument is tested in a child process, which reports its result
 * through the exit code.
 */
#include "foundation/log_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/system/local_time.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace vel {
namespace {

using test::readFile;

namespace fs = std::filesystem;

// Saves an environment variable when constructed and restores it when destroyed. Only the pointer
// to the name is kept, so the name must outlive the object; the fixture passes string literals.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        // The value is copied at once because a later setenv may invalidate the pointer getenv
        // returned.
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~ScopedEnv() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
    void unset() { unsetenv(name_); }

private:
    const char* name_;
    // Empty when the variable was not set, which is restored as unset and not as an empty string.
    std::optional<std::string> saved_;
};

// Creates the parent folders first, since opening an ofstream does not, and replaces any earlier
// content.
void writeFile(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Local date as used in the log file names, for example 20240305 for 5 March 2024.
std::string todayStamp() {
    const platform::LocalTime t = platform::localTimeNow();
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", t.year, t.month, t.day);
    return text;
}

// The ScopedEnv members are constructed before SetUp changes the variables and destroyed after
// TearDown, so they hold the values from before the test and put them back last.
class LogFilesTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = test::makeTempDir("vel-logs");
        state_ = root_ / "state";
        outside_ = root_ / "outside";
        fs::create_directories(state_);
        fs::create_directories(outside_);
        xdgState_.set(state_.string());
        // HOME is redirected as well because the folder lookup falls back to it.
        home_.set((root_ / "home").string());
    }
    void TearDown() override {
        clearLogSinks();
        // A flag left set would switch file logging on for later tests, among them the one that
        // expects it to be off.
        diagnosticsFlags = 0;
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path logs() const { return state_ / "Velmaron" / "logs"; }
    // The second folder that logFolders() returns; pruning covers it too.
    fs::path nested() const { return state_ / "Velmaron" / "Velmaron" / "logs"; }

    ScopedEnv xdgState_{"XDG_STATE_HOME"};
    ScopedEnv home_{"HOME"};
    fs::path root_;
    fs::path state_;
    fs::path outside_;
};

TEST_F(LogFilesTest, FoldersFollowTheXdgStateHome) {
    struct Case {
        std::optional<std::string> xdgState;
        std::optional<std::string> home;
        std::string expected;
    };
    // An absolute XDG_STATE_HOME wins. When it is unset, empty or relative, HOME plus .local/state
    // is used, and if HOME is not absolute either, the result is an empty path.
    const Case cases[] = {
        {"/s", "/h", "/s"},
        {"", "/h", "/h/.local/state"},
        {std::nullopt, "/h", "/h/.local/state"},
        {"relative/state", "/h", "/h/.local/state"},  // relative values are ignored
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "relative-home", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        c.xdgState ? xdgState_.set(*c.xdgState) : xdgState_.unset();
        c.home ? home_.set(*c.home) : home_.unset();
        EXPECT_EQ(localAppDataFolder(), fs::path(c.expected)) << c.xdgState.value_or("(unset)");
    }
    xdgState_.set("/s");
    EXPECT_EQ(logFolder(), fs::path("/s/Velmaron/logs"));
    EXPECT_EQ(logFolders(), (std::vector<fs::path>{"/s/Velmaron/logs", "/s/Velmaron/Velmaron/logs"}));
    xdgState_.unset();
    home_.unset();
    EXPECT_TRUE(logFolder().empty());
    EXPECT_TRUE(logFolders().empty());
}

TEST_F(LogFilesTest, PruneDeletesOnlyLogFilesAndEmptiedFolders) {
    for (const char* name : {"a.log", "x..log", "velmaron-player-20240101.log"}) writeFile(logs() / name);
    // Each name misses the rule in its own way: the suffix is case-sensitive, must end the name
    // and needs something before it, and subfolders are not searched.
    const char* kept[] = {"b.LOG", "c.log.bak", "d.txt", ".log", "log", "sub/e.log"};
    for (const char* name : kept) writeFile(logs() / name);
    writeFile(outside_ / "target.log");
    fs::create_symlink(outside_ / "target.log", logs() / "link.log");
    writeFile(nested() / "old.log");

    pruneLogs();

    EXPECT_FALSE(fs::exists(logs() / "a.log"));
    EXPECT_FALSE(fs::exists(logs() / "x..log"));
    EXPECT_FALSE(fs::exists(logs() / "velmaron-player-20240101.log"));
    for (const char* name : kept) EXPECT_TRUE(fs::exists(logs() / name)) << name;
    // A link is not a regular file: neither it nor its target goes.
    EXPECT_TRUE(fs::is_symlink(logs() / "link.log"));
    EXPECT_TRUE(fs::exists(outside_ / "target.log"));
    // The nested folder held only a log file, so it goes too; its parent stays.
    EXPECT_FALSE(fs::exists(nested()));
    EXPECT_TRUE(fs::is_directory(nested().parent_path()));
}

TEST_F(LogFilesTest, PruneNeverFollowsLinksOutOfTheFolders) {
    // Links are tried at two depths. The first is the log folder itself; the second is a parent,
    // below which "logs" is a real directory, so checking only the last path component would not
    // be enough.
    writeFile(outside_ / "logs-target" / "mine.log");
    writeFile(outside_ / "nested-target" / "logs" / "mine.log");
    fs::create_directories(state_ / "Velmaron");
    fs::create_directory_symlink(outside_ / "logs-target", logs());
    fs::create_directory_symlink(outside_ / "nested-target", state_ / "Velmaron" / "Velmaron");

    pruneLogs();

    EXPECT_TRUE(fs::exists(outside_ / "logs-target" / "mine.log"));
    EXPECT_TRUE(fs::exists(outside_ / "nested-target" / "logs" / "mine.log"));
    EXPECT_TRUE(fs::is_symlink(logs()));
    EXPECT_TRUE(fs::is_symlink(state_ / "Velmaron" / "Velmaron"));
}

TEST_F(LogFilesTest, PruneWithoutFoldersTouchesNothing) {
    pruneLogs();  // no log folders yet
    EXPECT_FALSE(fs::exists(state_ / "Velmaron"));

    // Without any state folder the working directory must not stand in for it.
    const fs::path work = root_ / "work";
    // With an empty state folder, "Velmaron/logs" would become a relative path and reach this
    // file; an empty log folder taken as the working directory would reach the other one.
    writeFile(work / "Velmaron" / "logs" / "keep.log");
    writeFile(work / "keep.log");
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    xdgState_.unset();
    home_.unset();
    pruneLogs();
    // The working directory belongs to the whole process, so it is restored before TearDown
    // deletes the folder.
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(work / "Velmaron" / "logs" / "keep.log"));
    EXPECT_TRUE(fs::exists(work / "keep.log"));
}

TEST_F(LogFilesTest, FileSinkIsOffUnlessSwitchedOn) {
    // Neither a flag nor the argument is set, so the sink comes back empty and no folder is
    // created.
    EXPECT_FALSE(makeFileSink("velmaron-player"));
    EXPECT_FALSE(fs::exists(logs()));
}

TEST_F(LogFilesTest, FileSinkAppendsStampedLinesToAPrivateDailyFile) {
    // Other tests set 1; this one shows that 0x4 alone switches the sink on too.
    diagnosticsFlags = 0x4;
    const fs::path file = logs() / ("velmaron-player-" + todayStamp() + ".log");
    LogSink first = makeFileSink("velmaron-player");
    ASSERT_TRUE(first);
    first(LogLevel::Info, "hello");
    first(LogLevel::Error, "two\nlines");
    first = {};
    // A second sink, even after the first is gone, appends to the same file.
    LogSink second = makeFileSink("velmaron-player");
    ASSERT_TRUE(second);
    second(static_cast<LogLevel>(7), "odd");

    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";
    // The line break inside a message is written as it is, so "lines" has no stamp of its own. The
    // whole file must match, which rules out headers or extra lines.
    const std::regex expected(stamp + R"( \[INFO\] hello\n)" + stamp + R"( \[ERROR\] two\nlines\n)" + stamp +
                              R"( \[\?\] odd\n)");
    const std::string content = readFile(file);
    EXPECT_TRUE(std::regex_match(content, expected)) << content;

    // The owner alone may read and write the file (0600) or enter the folders (0700). SetUp
    // creates only the state folder, so both levels below it come from the sink.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(logs()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(logs().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LogFilesTest, FileSinkRefusesWhatWouldLeaveTheLogFolder) {
    diagnosticsFlags = 1;
    // Joined to the log folder, this name would land one level up, at the path checked below.
    EXPECT_FALSE(makeFileSink("../escape"));
    EXPECT_FALSE(makeFileSink(".."));
    EXPECT_FALSE(fs::exists(state_ / "Velmaron" / ("escape-" + todayStamp() + ".log")));

    // A link planted in place of today's file is not followed.
    fs::create_directories(logs());
    writeFile(outside_ / "victim", "untouched");
    fs::create_symlink(outside_ / "victim", logs() / ("velmaron-player-" + todayStamp() + ".log"));
    EXPECT_FALSE(makeFileSink("velmaron-player"));
    EXPECT_EQ(readFile(outside_ / "victim"), "untouched");

    // A file where the folder should be: no sink, no failure.
    xdgState_.set((root_ / "blocked").string());
    writeFile(root_ / "blocked" / "Velmaron");
    EXPECT_FALSE(makeFileSink("velmaron-player"));
}

TEST_F(LogFilesTest, LinesFromManyThreadsStayWhole) {
    diagnosticsFlags = 1;
    LogSink sink = makeFileSink("threads");
    ASSERT_TRUE(sink);
    // All threads call the same sink object. A line cut into by another thread would fail the
    // pattern, and a lost one would leave the count below 4 * 250 = 1000.
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                sink(LogLevel::Warn, "t" + std::to_string(t) + " " + std::string(300, 'x'));
        });
    }
    for (auto& thread : threads) thread.join();

    std::istringstream lines(readFile(logs() / ("threads-" + todayStamp() + ".log")));
    const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[WARN\] t\d x{300})");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

// Runs in a process of its own: the exit code tells what went wrong.
int switchOnByArgumentAndLogTwice(const fs::path& file) {
    // The odd spelling shows that case is ignored, and the first entry that the switch need not
    // lead the list.
    logArguments() = {"--silent", "--LoG"};
    LogSink first = makeFileSink("velmaron-player");
    // Read once per process: clearing the list later changes nothing.
    logArguments().clear();
    LogSink second = makeFileSink("velmaron-player");
    // Exit code 1 means a sink was refused, 2 that a line is absent or out of order, 0 success.
    // Both sinks are open on the same file here, so each must append after the other's line.
    if (!first || !second) return 1;
    first(LogLevel::Info, "from first");
    second(LogLevel::Info, "from second");
    const std::string content = readFile(file);
    const std::size_t firstAt = content.find("[INFO] from first\n");
    const std::size_t secondAt = content.find("[INFO] from second\n");
    return firstAt != std::string::npos && secondAt != std::string::npos && firstAt < secondAt ? 0 : 2;
}

// The child ends with _Exit, so neither TearDown nor the test main's clean-up runs there: remove both of the
// child's temporary folders here.
int runInChildAndCleanUp(const fs::path& file, const fs::path& testRoot) {
    const int code = switchOnByArgumentAndLogTwice(file);
    std::error_code ignored;
    fs::remove_all(testRoot, ignored);
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        const fs::path home = fs::path(config).parent_path();
        // The folder is removed only if its name starts with the temporary prefix, so an ordinary
        // configuration folder is left alone.
        if (home.filename().string().rfind("vel-home-", 0) == 0) fs::remove_all(home, ignored);
    }
    return code;
}

// The "--log" argument is read once per process, so it is checked in a process of its own.
TEST_F(LogFilesTest, LogArgumentSwitchesFileLoggingOnForTheWholeProcess) {
    // In this style the child starts the test program afresh and runs this test from its
    // beginning. The argument is therefore unread there even if earlier tests made sinks, and
    // SetUp gives the child a temporary folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = logs() / ("velmaron-player-" + todayStamp() + ".log");
    EXPECT_EXIT(std::_Exit(runInChildAndCleanUp(file, root_)), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vel
