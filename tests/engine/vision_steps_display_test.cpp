// The screen steps end to end on a private X server: real capture, real matching, real XTest clicks on
// windows that record them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../vision/vision_fixtures.h"
#include "engine/executor_services.h"
#include "engine/player.h"
#include "engine/screen_source.h"
#include "foundation/timing.h"
#include "input/send_input_backend.h"
#include "macro/crop_library.h"
#include "platform/x11_screen/screen_grabber.h"
#include "player_test_support.h"
#include "support/xvfb_server.h"
#include "vision/screen_capture.h"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include "support/x11_test_windows.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

// A capture service of the test's own, so each test reads its own server even when they share a process.
class ServiceScreen final : public IScreenSource {
public:
    vision::CaptureFrame capture(const vision::CaptureRequest& request) override { return service.capture(request); }
    vision::ScreenCapture service{platform::openX11ScreenGrabber, steadyNowNs};
};

struct Click {
    int x, y;  // inside the window
};

// Windows on the test's own connection, each showing a picture or a colour and recording the button
// presses it receives. Used from the test thread only.
class TestWindows {
public:
    TestWindows() : display_(XOpenDisplay(nullptr)) {}
    ~TestWindows() {
        for (Pixmap pixmap : pixmaps_) XFreePixmap(display_, pixmap);
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // A window showing `picture` (its pixels as 0x00RRGGBB words), left unmapped until show().
    Window picture(const Image& picture, int x, int y) {
        const Window window = makeTestWindow(display_, x, y, picture.width, picture.height, 0);
        pixmaps_.push_back(paintPicture(display_, window, picture));
        return window;
    }
    Window solid(unsigned long colour, int x, int y, int width, int height) {
        return makeTestWindow(display_, x, y, width, height, colour);
    }

    void show(Window window) {
        XMapRaised(display_, window);
        XSync(display_, False);
        // The server paints backgrounds on map; a short pause lets it finish before anyone captures.
        std::this_thread::sleep_for(50ms);
        XSync(display_, False);
    }

    // The presses `window` received; waits up to a second for the first.
    std::vector<Click> presses(Window window) {
        std::vector<Click> clicks;
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (clicks.empty() && std::chrono::steady_clock::now() < until) {
            XSync(display_, False);
            XEvent event;
            while (XCheckWindowEvent(display_, window, ButtonPressMask, &event)) {
                clicks.push_back(Click{event.xbutton.x, event.xbutton.y});
            }
            if (clicks.empty()) std::this_thread::sleep_for(10ms);
        }
        return clicks;
    }

private:
    Display* display_;
    std::vector<Pixmap> pixmaps_;
};

Crop cropOf(const std::string& name, const Image& picture, Rect saved = {}) {
    Crop crop;
    crop.name = name;
    crop.image = picture;
    crop.x = saved.x;
    crop.y = saved.y;
    crop.w = saved.w;
    crop.h = saved.h;
    return crop;
}

RecordedEvent screenStep(EventType type, const std::string& image) {
    RecordedEvent event = step(type);
    event.image = image;
    event.timeout = 5000;
    event.abort = true;
    event.pre = 0;
    return event;
}

class VisionStepsOnX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        ASSERT_TRUE(windows.ok());
        player.setExecutors(defaultExecutors(ExecutorServices{nullptr, &screen_}));
        player.cropLibrary = &library;
    }
    void TearDown() override { player.stop(); }

    // Plays the steps once to their end; the error text, empty when the run went well.
    std::string play(std::vector<RecordedEvent> steps, std::chrono::milliseconds showAfter = 0ms, Window late = 0) {
        player.start(recordingOf(std::move(steps)), 1, 1.0);
        if (late != 0) {
            std::this_thread::sleep_for(showAfter);
            windows.show(late);
        }
        EXPECT_TRUE(waitForEnd(player));
        player.stop();
        return player.lastError();
    }
    std::string var(const std::string& name) { return player.variable(name).value_or("<unset>"); }

    XvfbServer server_{800, 600};
    TestWindows windows;
    ServiceScreen screen_;
    input::SendInputBackend backend;
    vision::CropLibrary library;  // before the Player, which must never outlive what it reads
    Player player{&backend};
    const Image pictureA = vision::test::noise(60, 40, 31);
    const Image pictureB = vision::test::noise(60, 40, 32);
};

TEST_F(VisionStepsOnX, WaitsForAPictureThatShowsLateAndClicksItsCentre) {
    library.add(cropOf("Pic", pictureA, Rect{300, 200, 60, 40}));
    const Window window = windows.picture(pictureA, 300, 200);
    RecordedEvent wait = screenStep(EventType::WaitImage, "Pic");
    wait.intovar = "seen";
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(play({wait, screenStep(EventType::ClickImage, "Pic")}, 400ms, window), "");
    EXPECT_GE((steadyNowNs() - startNs) / 1'000'000, 400);
    EXPECT_EQ(var("seen.top_left.x"), "300");
    EXPECT_EQ(var("seen.top_left.y"), "200");
    const auto clicks = windows.presses(window);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].x, 30);
    EXPECT_EQ(clicks[0].y, 20);
}

TEST_F(VisionStepsOnX, ImageConditionOfAnIfBlock) {
    library.add(cropOf("A", pictureA));
    library.add(cropOf("B", pictureB));
    windows.show(windows.picture(pictureA, 100, 300));
    EXPECT_EQ(play({head(LoopKind::IfImage, "A"), setVar("a", "shown"), tail(), head(LoopKind::IfImage, "B"),
                    setVar("b", "shown"), tail(), head(LoopKind::IfNoImage, "B"), setVar("noB", "yes"), tail()}),
              "");
    EXPECT_EQ(var("a"), "shown");
    EXPECT_EQ(var("b"), "<unset>");
    EXPECT_EQ(var("noB"), "yes");
}

TEST_F(VisionStepsOnX, WaitAnyJumpsToTheLabelOfThePictureThatShows) {
    library.add(cropOf("A", pictureA));
    library.add(cropOf("B", pictureB));
    const Window window = windows.picture(pictureB, 500, 50);
    RecordedEvent wait = step(EventType::WaitAny);
    wait.images = {"A", "B"};
    wait.targets = {"la", "lb"};
    wait.timeout = 5000;
    wait.intovar = "r";
    EXPECT_EQ(play({wait, setVar("went", "nowhere"), jump("end"), labelled("la"), setVar("went", "a"), jump("end"),
                    labelled("lb"), setVar("went", "b"), labelled("end")},
                   300ms, window),
              "");
    EXPECT_EQ(var("went"), "b");
    EXPECT_EQ(var("r"), "B");
    EXPECT_EQ(var("r.x"), "530");
}

TEST_F(VisionStepsOnX, ColourClickHitsThePatch) {
    const Window window = windows.solid(0x00FF00, 500, 100, 50, 30);
    windows.show(window);
    RecordedEvent click = screenStep(EventType::ClickColor, "");
    click.band = HsvBand{true, 50, 200, 200, 70, 255, 255};
    click.minarea = 100;
    click.intovar = "green";
    EXPECT_EQ(play({click}), "");
    EXPECT_EQ(var("green"), "1");
    EXPECT_EQ(var("green.w"), "50");
    const auto clicks = windows.presses(window);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].x, 25);  // the centroid of columns 0..49 is 24.5, rounded away from zero
    EXPECT_EQ(clicks[0].y, 15);
}

}  // namespace
}  // namespace vel::test
