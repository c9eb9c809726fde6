#include "platform/processes/child_process.h"

#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/processes/environment_defaults.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace vel::platform {
namespace {

using test::readFile;

// Waits for the child to end (at most a few seconds) and returns its exit code, or -1.
int waitForExit(ChildProcess& child) {
    for (int i = 0; i < 1000; ++i) {
        if (auto exit = child.poll()) return exit->code;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

TEST(ChildProcess, ExitCodes) {
    struct Case {
        const char* command;
        int code;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", 128 + 9},
        {"kill -15 $$", 128 + 15},
        {"no-such-command-anywhere-xyz", 127},
    };
    for (const auto& c : cases) {
        std::string error;
        ChildProcess child = spawnShellCommand(c.command, &error);
        ASSERT_TRUE(child.valid()) << error;
        EXPECT_EQ(waitForExit(child), c.code) << c.command;
    }
}

TEST(ChildProcess, CommandTextIsOneShellArgument) {
    auto dir = test::makeTempDir();
    auto out = dir / "out.txt";
    std::string error;
    // Quotes and a semicolon reach the shell unchanged.
    ChildProcess child = spawnShellCommand("printf '%s' \"a b\" > '" + out.string() + "'; printf ';x' >> '" + out.string() + "'", &error);
    ASSERT_TRUE(child.valid()) << error;
    EXPECT_EQ(waitForExit(child), 0);
    EXPECT_EQ(readFile(out), "a b;x");
}

TEST(ChildProcess, ShellGetsCleanEnvironmentAndItsOwnSession) {
    auto dir = test::makeTempDir();
    auto out = dir / "out.txt";
    setenv("BASH_ENV", "/tmp/evil", 1);
    setenv("ENV", "/tmp/evil", 1);
    setenv("VEL_KEPT", "kept", 1);
    std::string error;
    std::string script = "{ echo \"bash_env=${BASH_ENV-unset} env=${ENV-unset} kept=$VEL_KEPT\"; "
                         "cut -d' ' -f6 /proc/$$/stat; echo $$; } > '" + out.string() + "' 2>&1";
    ChildProcess child = spawnShellCommand(script, &error);
    unsetenv("BASH_ENV");
    unsetenv("ENV");
    ASSERT_TRUE(child.valid()) << error;
    EXPECT_EQ(waitForExit(child), 0);
    std::istringstream lines(readFile(out));
    std::string envLine, sid, pid;
    std::getline(lines, envLine);
    std::getline(lines, sid);
    std::getline(lines, pid);
    EXPECT_EQ(envLine, "bash_env=unset env=unset kept=kept");
    EXPECT_EQ(sid, pid) << "the command runs in its own session";
}

// A default the player sets for its own libraries is in its environment from then on, but no child inherits
// it; a value the user set is left as it is and reaches the children.
TEST(ChildProcess, TheDefaultsOfThePlayerStayOutOfItsChildren) {
    unsetenv("VEL_TEST_UNSET");
    setenv("VEL_TEST_USERS", "4", 1);
    setEnvironmentDefaults({{"VEL_TEST_UNSET", "1"}, {"VEL_TEST_USERS", "1"}});
    ASSERT_NE(std::getenv("VEL_TEST_UNSET"), nullptr);
    EXPECT_STREQ(std::getenv("VEL_TEST_UNSET"), "1");
    EXPECT_STREQ(std::getenv("VEL_TEST_USERS"), "4");
    EXPECT_EQ(environmentDefaultsAdded(), std::vector<std::string>{"VEL_TEST_UNSET"});

    const auto out = test::makeTempDir() / "out.txt";
    std::string error;
    ChildProcess child = spawnShellCommand(
        "echo \"${VEL_TEST_UNSET-unset} ${VEL_TEST_USERS-unset}\" > '" + out.string() + "'", &error);
    ASSERT_TRUE(child.valid()) << error;
    EXPECT_EQ(waitForExit(child), 0);
    EXPECT_EQ(readFile(out), "unset 4\n");
}

TEST(ChildProcess, OnlyTheGivenDescriptorsReachTheChild) {
    auto out = test::makeTempDir() / "fds.txt";
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec: must still not reach the child
    ASSERT_GE(outFd, 0);
    ASSERT_GE(leaked, 0);
    SpawnOptions options;
    options.streams = StdStreams::Inherit;
    options.dupFds = {{outFd, 1}};
    std::string error;
    // ls lists its own descriptors: the three standard ones and the one it opened to read the folder.
    ChildProcess child = spawnProcess({"ls", "/proc/self/fd"}, options, &error);
    ::close(leaked);
    ::close(outFd);
    ASSERT_TRUE(child.valid()) << error;
    EXPECT_EQ(waitForExit(child), 0);
    std::istringstream in(readFile(out));
    std::vector<int> fds;
    for (int fd; in >> fd;) fds.push_back(fd);
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3}));
}

size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Descriptors are put in place one after the other in the child: one given from the number another goes to
// still reaches the child as itself, also when two swap places.
TEST(ChildProcess, DescriptorsThatSwapPlacesEachReachTheirOwnNumber) {
    const auto folder = test::makeTempDir();
    const auto out = folder / "links.txt";
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int first = ::open((folder / "first").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int second = ::open((folder / "second").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(outFd, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Numbers of their own, each the other's place in the child.
    ASSERT_EQ(::dup3(first, 40, O_CLOEXEC), 40);
    ASSERT_EQ(::dup3(second, 41, O_CLOEXEC), 41);
    const size_t openBefore = openDescriptors();
    SpawnOptions options;
    options.streams = StdStreams::Inherit;
    options.dupFds = {{outFd, 1}, {40, 41}, {41, 40}};
    std::string error;
    ChildProcess child = spawnProcess({"readlink", "/proc/self/fd/40", "/proc/self/fd/41"}, options, &error);
    EXPECT_EQ(openDescriptors(), openBefore) << "a copy made on the way was left open";
    for (int fd : {outFd, first, second, 40, 41}) ::close(fd);
    ASSERT_TRUE(child.valid()) << error;
    EXPECT_EQ(waitForExit(child), 0);
    EXPECT_EQ(readFile(out), (folder / "second").string() + "\n" + (folder / "first").string() + "\n");
}

TEST(ChildProcess, AbandonedChildKeepsRunningAndIsReaped) {
    std::string error;
    ChildProcess child = spawnShellCommand("sleep 0.3", &error);
    ASSERT_TRUE(child.valid()) << error;
    pid_t pid = child.pid();
    child.abandon();
    EXPECT_FALSE(child.valid());
    EXPECT_EQ(::kill(pid, 0), 0) << "still running after being abandoned";
    // The reaper collects it once it ends: the pid then no longer exists, not even as a zombie.
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
    }
    EXPECT_TRUE(gone);
}

TEST(ChildProcess, TerminateEndsTheWholeGroup) {
    std::string error;
    ChildProcess child = spawnShellCommand("sleep 30 & wait", &error);
    ASSERT_TRUE(child.valid()) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.terminate();
    EXPECT_EQ(waitForExit(child), 128 + SIGTERM);
}

TEST(ChildProcess, SpawnFailureIsReported) {
    std::string error;
    ChildProcess child = spawnProcess({"/no/such/program"}, SpawnOptions{}, &error);
    EXPECT_FALSE(child.valid());
    EXPECT_NE(error.find("posix_spawn"), std::string::npos) << error;

    auto exit = runToCompletion({"/bin/sh", "-c", "exit 4"}, &error);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 4);
}

}  // namespace
}  // namespace vel::platform
