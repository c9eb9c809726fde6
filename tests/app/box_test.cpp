#include "platform/processes/box_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include "support/x11_test_windows.h"

#include "support/box_geometry.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/xvfb_server.h"

namespace vel::platform {
namespace {

using test::readFile;
using test::ScopedEnv;

using namespace std::chrono_literals;

TEST(BoxProcess, RecordingSeamWritesOneLinePerBoxAndAnswersAsTold) {
    auto log = test::makeTempDir() / "boxes.log";
    ScopedEnv logEnv("VELMARON_BOX_LOG", log.string());
    EXPECT_EQ(showBox({"Velmaron", "line one\nline two", BoxIcon::Information, BoxButtons::Ok}, nullptr), BoxAnswer::Ok);
    EXPECT_EQ(showBox({"Velmaron", "Go on?", BoxIcon::Question, BoxButtons::YesNo}, nullptr), BoxAnswer::No);
    {
        ScopedEnv answer("VELMARON_BOX_ANSWER", "yes");
        EXPECT_EQ(showBox({"Velmaron", "Again?", BoxIcon::Question, BoxButtons::YesNo}, nullptr), BoxAnswer::Yes);
    }
    EXPECT_EQ(readFile(log),
              "Velmaron|information|ok|line one\\nline two\n"
              "Velmaron|question|yesno|Go on?\n"
              "Velmaron|question|yesno|Again?\n");
}

// No display, or none there: no child is started, nothing is printed (the caller says why where it must),
// and the answer is the one a closed box gives.
TEST(BoxProcess, WithoutADisplayNothingIsShownNorPrintedAndTheAnswerIsNo) {
    for (const char* name : {"", ":65000", "nonsense"}) {
        SCOPED_TRACE(name);
        ScopedEnv display("DISPLAY", name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(showBox({"Velmaron", "Delete everything?", BoxIcon::Question, BoxButtons::YesNo}, nullptr),
                  BoxAnswer::No);
        EXPECT_EQ(showBox({"Velmaron", "Done.", BoxIcon::Information, BoxButtons::Ok}, nullptr), BoxAnswer::Ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A box child whose display is gone before it connects (the display went between the parent's look and the
// child's start): the toolkit's fatal error ends it with its code, in silence, instead of an abort and a core.
TEST(BoxProcess, ChildWithoutADisplayEndsWithItsCodeInSilence) {
    ScopedEnv display("DISPLAY", ":65000");
    int request[2], lifeline[2], err[2];
    ASSERT_EQ(pipe(request), 0);
    ASSERT_EQ(pipe(lifeline), 0);
    ASSERT_EQ(pipe(err), 0);
    ASSERT_TRUE(writeBoxRequest(request[1], {"Velmaron", "Hello", BoxIcon::Information, BoxButtons::Ok}));
    close(request[1]);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(request[0], kBoxRequestFd);
        dup2(lifeline[0], kBoxLifelineFd);
        dup2(err[1], STDERR_FILENO);
        execl(VEL_BOX_HOST, VEL_BOX_HOST, kBoxModeSwitch, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    close(request[0]);
    close(lifeline[0]);
    close(err[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    close(lifeline[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kBoxExitNotShown);
    EXPECT_EQ(said, "");
}

// A real box under a private X server, driven by synthetic clicks.
class BoxOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        setBoxProgram(VEL_BOX_HOST);
        geometry_ = test::makeTempDir() / "geometry";
        geometryEnv_.emplace("VELMARON_BOX_GEOMETRY", geometry_.string());
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        setBoxProgram("/proc/self/exe");
    }

    // The screen position of a button once the box is up, or nothing after a few seconds.
    std::optional<std::pair<int, int>> buttonCentre(const std::string& role) {
        return test::waitForBoxButton(geometry_, role, 5s);
    }

    void click(std::pair<int, int> at) { test::clickAt(display_, at.first, at.second); }

    test::XvfbServer server_;
    std::filesystem::path geometry_;
    std::optional<ScopedEnv> geometryEnv_;
    Display* display_ = nullptr;
};

TEST_F(BoxOnDisplay, ConfirmationAnsweredByClickingYesAndNo) {
    for (const char* role : {"yes", "no"}) {
        std::filesystem::remove(geometry_);
        auto answer = std::async(std::launch::async, [] {
            return showBox({"Velmaron", "Proceed?", BoxIcon::Question, BoxButtons::YesNo}, nullptr);
        });
        auto centre = buttonCentre(role);
        ASSERT_TRUE(centre.has_value()) << "the box did not appear";
        click(*centre);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), std::string(role) == "yes" ? BoxAnswer::Yes : BoxAnswer::No);
    }
}

TEST_F(BoxOnDisplay, ClearingTheRunningFlagClosesTheBox) {
    std::atomic<bool> running{true};
    auto answer = std::async(std::launch::async, [&running] {
        return showBox({"Velmaron", "Waiting", BoxIcon::Question, BoxButtons::YesNo}, &running);
    });
    ASSERT_TRUE(buttonCentre("yes").has_value()) << "the box did not appear";
    running = false;
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), BoxAnswer::No);
}

}  // namespace
}  // namespace vel::platform
