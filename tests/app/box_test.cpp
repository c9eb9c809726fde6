#include "platform/box_process.h"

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

TEST(BoxProcess, WithoutDisplayTheTextGoesToStandardErrorAndTheAnswerIsNo) {
    ScopedEnv display("DISPLAY", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(showBox({"Velmaron", "Delete everything?", BoxIcon::Question, BoxButtons::YesNo}, nullptr), BoxAnswer::No);
    EXPECT_EQ(showBox({"Velmaron", "Done.", BoxIcon::Information, BoxButtons::Ok}, nullptr), BoxAnswer::Ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Velmaron: Delete everything?"), std::string::npos) << err;
    EXPECT_NE(err.find("Velmaron: Done."), std::string::npos) << err;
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
