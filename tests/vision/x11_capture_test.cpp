// Capture on a private Xvfb: known pictures painted in windows must come back pixel for pixel, opaque,
// through shared memory and through the plain path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/x11_screen/screen_grabber.h"
#include "support/noise_picture.h"
#include "support/xvfb_server.h"
#include "vision/screen_capture.h"

// Last: Xlib's macros (None, Bool, Status) break C++ headers included after them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "support/x11_test_windows.h"

namespace vel::vision {
namespace {

constexpr unsigned long kLeftColour = 0x102030;
constexpr unsigned long kRightColour = 0xA0B0C0;

// Two override-redirect windows with solid backgrounds side by side at (100, 50), 40x30 each. The
// connection stays open while the object lives, since the windows go with it.
class PaintedScreen {
public:
    // The two background pixel values are in the screen's own format (RGB only at depth 24).
    explicit PaintedScreen(unsigned long leftPixel = kLeftColour, unsigned long rightPixel = kRightColour)
        : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        addWindow(100, 50, leftPixel);
        addWindow(140, 50, rightPixel);
        XSync(display_, False);
        // The server paints backgrounds on map; one more round trip and a short pause let it finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XSync(display_, False);
    }
    ~PaintedScreen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // RandR monitors without outputs vanish when this connection closes. Xvfb refuses to replace a
    // monitor in place, so the ones set before are deleted first.
    void clearMonitors() {
        for (Atom name : monitors_) XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
        monitors_.clear();
        XSync(display_, False);
    }
    void setMonitor(const char* name, int x, int width, bool primary) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
        monitor->name = XInternAtom(display_, name, False);
        monitor->primary = primary ? True : False;
        monitor->x = x;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = 480;
        monitor->mwidth = width / 4;
        monitor->mheight = 120;
        XRRSetMonitor(display_, DefaultRootWindow(display_), monitor);
        monitors_.push_back(monitor->name);
        XRRFreeMonitors(monitor);
        XSync(display_, False);
    }

private:
    void addWindow(int x, int y, unsigned long colour) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = colour;
        const Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, 40, 30, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window);
    }

    Display* display_;
    std::vector<Atom> monitors_;
};

std::uint32_t pixelAt(const CaptureFrame& frame, int x, int y) {
    return frame.image->pixels[static_cast<std::size_t>(y - frame.screenRect.y) * frame.image->width +
                              static_cast<std::size_t>(x - frame.screenRect.x)];
}

void expectPainted(const CaptureFrame& frame) {
    ASSERT_EQ(frame.image->width, 1280);
    ASSERT_EQ(frame.image->height, 480);
    EXPECT_EQ(pixelAt(frame, 100, 50), 0xFF000000u | kLeftColour);
    EXPECT_EQ(pixelAt(frame, 139, 79), 0xFF000000u | kLeftColour);
    EXPECT_EQ(pixelAt(frame, 140, 50), 0xFF000000u | kRightColour);
    EXPECT_EQ(pixelAt(frame, 179, 79), 0xFF000000u | kRightColour);
    EXPECT_NE(pixelAt(frame, 180, 79), 0xFF000000u | kRightColour);
    std::size_t transparent = 0;
    for (std::uint32_t p : frame.image->pixels) transparent += (p >> 24) != 0xFF;
    EXPECT_EQ(transparent, 0u);
}

TEST(X11Capture, SharedMemoryGrabReturnsThePaintedPixels) {
    test::XvfbServer server(1280, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    PaintedScreen painted;
    ASSERT_TRUE(painted.ok());
    ScreenCapture service(platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
    const CaptureFrame frame = service.capture(CaptureRequest{});
    EXPECT_TRUE(frame.direct);
    EXPECT_EQ(frame.note, "");
    EXPECT_EQ(frame.screenRect, (Rect{0, 0, 1280, 480}));
    expectPainted(frame);
}

TEST(X11Capture, WithoutSharedMemoryThePlainPathSaysSo) {
    test::XvfbServer server(1280, 480, "-extension MIT-SHM");
    ASSERT_TRUE(server.ok()) << server.error();
    PaintedScreen painted;
    ASSERT_TRUE(painted.ok());
    ScreenCapture service(platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
    const CaptureFrame frame = service.capture(CaptureRequest{});
    EXPECT_FALSE(frame.direct);
    EXPECT_EQ(frame.note,
              "Using the compatibility capture — the X server offers no shared memory (MIT-SHM), as on a remote "
              "display.");
    expectPainted(frame);

    const Image part = captureGdi({100, 50, 80, 30});
    ASSERT_EQ(part.width, 80);
    EXPECT_EQ(part.pixels.front(), 0xFF000000u | kLeftColour);
    EXPECT_EQ(part.pixels.back(), 0xFF000000u | kRightColour);
    EXPECT_TRUE(captureGdi({1270, 0, 20, 20}).empty());  // reaches past the desktop
}

TEST(X11Capture, PrimaryScopeFollowsTheRandrPrimaryMonitor) {
    test::XvfbServer server(1280, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    // Xvfb marks no monitor primary: the one holding the origin, here the whole screen.
    EXPECT_EQ(primaryScreenRect(), (Rect{0, 0, 1280, 480}));
    EXPECT_EQ(virtualScreenRect(), (Rect{0, 0, 1280, 480}));
    struct Case {
        bool leftPrimary;
        Rect expected;
    };
    PaintedScreen painted;
    ASSERT_TRUE(painted.ok());
    for (const Case& c : {Case{true, {0, 0, 640, 480}}, Case{false, {640, 0, 640, 480}}}) {
        painted.clearMonitors();
        painted.setMonitor("VEL-LEFT", 0, 640, c.leftPrimary);
        painted.setMonitor("VEL-RIGHT", 640, 640, !c.leftPrimary);
        EXPECT_EQ(primaryScreenRect(), c.expected);

        ScreenCapture service(platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
        CaptureRequest request;
        request.primaryOnly = true;
        const CaptureFrame frame = service.capture(request);
        EXPECT_EQ(frame.screenRect, c.expected);
        EXPECT_EQ(frame.image->width, 640);
        EXPECT_TRUE(frame.direct);
        if (c.leftPrimary) {
            EXPECT_EQ(pixelAt(frame, 100, 50), 0xFF000000u | kLeftColour);
        }
    }
}

// A shared-memory grab arrives in bands of rows, each copied while the server fills the next: a screen of
// distinct pixels, whose height is no whole number of bands and whose width is odd, must come back with
// every pixel in its place and opaque, through both paths, for the whole screen and for a monitor that
// starts inside a row.
TEST(X11Capture, EveryPixelArrivesInItsPlace) {
    constexpr int kWidth = 1001;
    constexpr int kHeight = 700;
    test::XvfbServer server(kWidth, kHeight);
    ASSERT_TRUE(server.ok()) << server.error();
    PaintedScreen painted;
    ASSERT_TRUE(painted.ok());
    const Image screen = test::noisePicture(kWidth, kHeight, 77);
    const Window window = test::makeTestWindow(painted.display(), 0, 0, kWidth, kHeight, 0);
    const Pixmap pixmap = test::paintPicture(painted.display(), window, screen);
    test::showWindow(painted.display(), window, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server paints the background on map
    XSync(painted.display(), False);
    const Rect monitor{301, 0, 517, 480};  // the helper's monitors are 480 rows high
    painted.setMonitor("VEL-MIDDLE", monitor.x, monitor.w, true);

    struct Case {
        int attempts;  // 0: the plain path
        bool primaryOnly;
    };
    for (const Case& c : {Case{1, false}, Case{0, false}, Case{1, true}, Case{0, true}}) {
        SCOPED_TRACE(testing::Message() << "attempts " << c.attempts << ", primary only " << c.primaryOnly);
        ScreenCapture service(platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
        CaptureRequest request;
        request.attempts = c.attempts;
        request.primaryOnly = c.primaryOnly;
        const CaptureFrame frame = service.capture(request);
        const Rect expected = c.primaryOnly ? monitor : Rect{0, 0, kWidth, kHeight};
        ASSERT_EQ(frame.screenRect, expected);
        ASSERT_EQ(frame.image->width, expected.w);
        ASSERT_EQ(frame.image->height, expected.h);
        EXPECT_EQ(frame.direct, c.attempts > 0);
        std::size_t misplaced = 0;
        for (int y = 0; y < expected.h; ++y) {
            for (int x = 0; x < expected.w; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(expected.w) +
                                       static_cast<std::size_t>(x);
                const std::size_t from = static_cast<std::size_t>(y + expected.y) * kWidth +
                                         static_cast<std::size_t>(x + expected.x);
                misplaced += frame.image->pixels[at] != screen.pixels[from];
            }
        }
        EXPECT_EQ(misplaced, 0u);
    }
    XFreePixmap(painted.display(), pixmap);
}

// At depth 16 pixels are 5-6-5 bits and go through the per-pixel path, which must scale each channel to
// the full 8 bits.
TEST(X11Capture, SixteenBitScreensScaleEveryChannel) {
    test::XvfbServer server(320, 200, "-screen 0 320x200x16");
    ASSERT_TRUE(server.ok()) << server.error();
    PaintedScreen painted(0xF800 | 0x001F, 0x07E0);  // magenta, green
    ASSERT_TRUE(painted.ok());
    ASSERT_EQ(DefaultDepth(painted.display(), 0), 16);
    for (bool shared : {true, false}) {
        ScreenCapture service(platform::openX11ScreenGrabber, [] { return std::int64_t{0}; });
        CaptureRequest request;
        request.attempts = shared ? 1 : 0;
        const CaptureFrame frame = service.capture(request);
        ASSERT_EQ(frame.image->width, 320);
        EXPECT_EQ(frame.direct, shared);
        EXPECT_EQ(pixelAt(frame, 100, 50), 0xFFFF00FFu);
        EXPECT_EQ(pixelAt(frame, 140, 50), 0xFF00FF00u);
    }
}

// Shared memory taken away for real: the grabber is opened on the worker thread inside an IPC namespace of
// its own, so the X server cannot attach its segment and every grab takes the plain path. Shared memory
// comes back (later grabbers open in the process's own namespace), but the grabber that failed would
// never try again: after 8 plain frames in a row the service opens a new one, whose grabs are direct.
TEST(X11Capture, ReopensAfterSharedMemoryFailsAndComesBack) {
    test::XvfbServer server(1280, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    PaintedScreen painted;
    ASSERT_TRUE(painted.ok());
    const int ownNamespace = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ownNamespace, 0);
    std::atomic<bool> shmAway{true};
    std::atomic<int> opened{0};
    std::atomic<int> namespaceError{0};
    ScreenCapture service(
        [&]() -> std::unique_ptr<platform::ScreenGrabber> {
            ++opened;
            // Namespaces belong to the thread: this is the worker, which makes and uses the grabber.
            if (shmAway ? unshare(CLONE_NEWIPC) != 0 : setns(ownNamespace, CLONE_NEWIPC) != 0) namespaceError = errno;
            return platform::openX11ScreenGrabber();
        },
        [] { return std::int64_t{0}; });
    CaptureRequest request;
    request.attempts = 2;
    const CaptureFrame first = service.capture(request);
    if (namespaceError == EPERM) {
        close(ownNamespace);
        GTEST_SKIP() << "no right to make an IPC namespace here";
    }
    ASSERT_EQ(namespaceError, 0);
    EXPECT_FALSE(first.direct);
    EXPECT_EQ(first.note,
              "Using the compatibility capture — the X server could not attach the shared memory (a remote display "
              "or a sandbox).");
    expectPainted(first);

    shmAway = false;
    std::string direct;
    for (int i = 1; i < 10; ++i) direct += service.capture(request).direct ? 'd' : '-';
    EXPECT_EQ(direct, "-------dd");
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(namespaceError, 0);
    EXPECT_EQ(service.statistics().reopens, 1u);
    expectPainted(service.capture(request));
    service.stop();
    close(ownNamespace);
}

// The process-wide service: after stopScreenCapture a capture answers from the stored frame, and the
// process still ends cleanly (a thread left joinable at exit would abort it).
TEST(X11Capture, CaptureAfterStopThenCleanExit) {
    test::XvfbServer server(320, 200);
    ASSERT_TRUE(server.ok()) << server.error();
    const CaptureFrame first = captureScreen(CaptureRequest{});
    ASSERT_EQ(first.image->width, 320);
    stopScreenCapture();
    const CaptureFrame again = captureScreen(CaptureRequest{});
    EXPECT_EQ(again.image->pixels, first.image->pixels);
}

}  // namespace
}  // namespace vel::vision
