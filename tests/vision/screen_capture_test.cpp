#include "vision/screen_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11_screen/screen_grabber.h"

namespace vel::vision {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPixel = 0xFF336699u;

// A scripted screen: direct grabs fail a given number of times, and a grab can be held until released.
struct FakeScreen {
    std::string connectionError;
    std::string directReason;
    Rect desktop{0, 0, 8, 4};
    Rect primary{0, 0, 4, 4};
    int directFailures = 0;
    bool shmBroken = false;  // grabbers opened meanwhile never get a shared-memory grab, as after a failed attach
    bool plainWorks = true;
    int directCalls = 0;
    int plainCalls = 0;
    std::uint32_t grabs = 0;  // successful grabs; each paints the next colour, so every frame is told apart
    std::mutex gate;  // held by a test to keep the worker inside a grab
};

class FakeGrabber final : public platform::ScreenGrabber {
public:
    explicit FakeGrabber(FakeScreen& screen) : screen_(screen), shmBroken_(screen.shmBroken) {}
    std::string connectionError() const override { return screen_.connectionError; }
    std::string directUnavailableReason() const override { return screen_.directReason; }
    Rect desktopRect() override { return screen_.desktop; }
    Rect primaryRect() override { return screen_.primary; }
    bool grabDirect(const Rect& rect, std::vector<std::uint32_t>& pixels, std::string& reason) override {
        std::lock_guard hold(screen_.gate);
        ++screen_.directCalls;
        if (shmBroken_) {
            reason = "the X server could not attach the shared memory";
            return false;
        }
        if (screen_.directFailures > 0) {
            --screen_.directFailures;
            reason = "XShmGetImage failed";
            return false;
        }
        paint(rect, pixels);
        return true;
    }
    bool grabPlain(const Rect& rect, std::vector<std::uint32_t>& pixels) override {
        ++screen_.plainCalls;
        if (!screen_.plainWorks) return false;
        paint(rect, pixels);
        return true;
    }

private:
    // Written over in place, as the real grabber does with a buffer of the right size.
    void paint(const Rect& rect, std::vector<std::uint32_t>& pixels) {
        pixels.resize(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h));
        std::fill(pixels.begin(), pixels.end(), kPixel + screen_.grabs++);
    }

    FakeScreen& screen_;
    const bool shmBroken_;
};

TEST(GrabFrame, PrefersSharedMemoryAndExplainsEveryFallback) {
    const std::atomic<bool> stopped{false};
    struct Case {
        const char* what;
        std::function<void(FakeScreen&, CaptureRequest&)> setUp;
        bool direct;
        const char* note;
        bool imageEmpty;
        int directCalls;
        int plainCalls;
    };
    const Case cases[] = {
        {"direct", [](FakeScreen&, CaptureRequest&) {}, true, "", false, 1, 0},
        {"direct after one failure", [](FakeScreen& s, CaptureRequest&) { s.directFailures = 1; }, true, "", false, 2,
         0},
        {"path unavailable",
         [](FakeScreen& s, CaptureRequest&) { s.directReason = "the X server offers no shared memory"; }, false,
         "Using the compatibility capture — the X server offers no shared memory.", false, 0, 1},
        {"every attempt fails", [](FakeScreen& s, CaptureRequest&) { s.directFailures = 5; }, false,
         "Using the compatibility capture — XShmGetImage failed.", false, 2, 1},
        {"no attempts", [](FakeScreen&, CaptureRequest& r) { r.attempts = 0; }, false,
         "Using the compatibility capture — no shared-memory grab was asked for.", false, 0, 1},
        {"caller stopped", [&](FakeScreen&, CaptureRequest& r) { r.running = &stopped; }, false,
         "Using the compatibility capture — the caller stopped before a shared-memory grab.", false, 0, 1},
        {"plain fails too",
         [](FakeScreen& s, CaptureRequest&) {
             s.directReason = "no shm";
             s.plainWorks = false;
         },
         false, "Using the compatibility capture — no shm.", true, 0, 1},
        {"zero-sized desktop",
         [](FakeScreen& s, CaptureRequest&) {
             s.desktop = {0, 0, 0, 4};
         },
         false, "", true, 0, 0},
        {"no display", [](FakeScreen& s, CaptureRequest&) { s.connectionError = "XOpenDisplay: cannot open"; }, false,
         "No screen to capture — XOpenDisplay: cannot open.", true, 0, 0},
    };
    for (const Case& c : cases) {
        FakeScreen screen;
        CaptureRequest request;
        request.attempts = 2;
        c.setUp(screen, request);
        FakeGrabber grabber(screen);
        const CaptureFrame frame = grabFrame(grabber, request);
        EXPECT_EQ(frame.direct, c.direct) << c.what;
        EXPECT_EQ(frame.note, c.note) << c.what;
        EXPECT_EQ(frame.image.empty(), c.imageEmpty) << c.what;
        EXPECT_EQ(screen.directCalls, c.directCalls) << c.what;
        EXPECT_EQ(screen.plainCalls, c.plainCalls) << c.what;
        if (!frame.image.empty()) {
            EXPECT_EQ(frame.image->width, 8) << c.what;
            EXPECT_EQ(frame.image->pixels.size(), 32u) << c.what;
        }
        if (screen.connectionError.empty()) {
            EXPECT_EQ(frame.screenRect, screen.desktop) << c.what;
        }
    }
}

TEST(GrabFrame, PrimaryScopeGrabsThePrimaryRectangle) {
    FakeScreen screen;
    FakeGrabber grabber(screen);
    CaptureRequest request;
    request.primaryOnly = true;
    const CaptureFrame frame = grabFrame(grabber, request);
    EXPECT_EQ(frame.screenRect, screen.primary);
    EXPECT_EQ(frame.image->width, 4);
}

class CaptureService : public testing::Test {
protected:
    CaptureService()
        : service_([this] { return std::make_unique<FakeGrabber>(screen_); }, [this] { return nowNs_.load(); }) {}

    FakeScreen screen_;
    std::atomic<std::int64_t> nowNs_{1'000'000'000};
    ScreenCapture service_;
};

TEST_F(CaptureService, ReusesAFrameUpToMaxAgeInWholeMilliseconds) {
    CaptureRequest request;
    request.maxAgeMs = 30;
    ASSERT_FALSE(service_.capture(request).image.empty());
    nowNs_ += 30'999'999;  // 30 ms in truncated milliseconds
    service_.capture(request);
    EXPECT_EQ(service_.statistics().captures, 1u);
    EXPECT_EQ(service_.statistics().cacheHits, 1u);
    nowNs_ += 1;  // 31 ms
    service_.capture(request);
    EXPECT_EQ(service_.statistics().captures, 2u);

    request.maxAgeMs = 0;  // always a new grab
    service_.capture(request);
    EXPECT_EQ(service_.statistics().captures, 3u);
}

TEST_F(CaptureService, KeepsTheTwoScopesApart) {
    CaptureRequest all;
    all.maxAgeMs = 30;
    CaptureRequest primary = all;
    primary.primaryOnly = true;
    EXPECT_EQ(service_.capture(all).screenRect, screen_.desktop);
    EXPECT_EQ(service_.capture(primary).screenRect, screen_.primary);  // not served from the other slot
    EXPECT_EQ(service_.capture(all).screenRect, screen_.desktop);
    EXPECT_EQ(service_.statistics().captures, 2u);
}

TEST_F(CaptureService, ACallerWhoseFlagClearsStopsWaitingWithThePreviousFrame) {
    std::atomic<bool> running{true};
    CaptureRequest request;
    request.running = &running;
    std::unique_lock hold(screen_.gate);  // the worker's grab cannot finish
    std::thread clearer([&] {
        std::this_thread::sleep_for(50ms);
        running = false;
    });
    const auto start = std::chrono::steady_clock::now();
    const CaptureFrame frame = service_.capture(request);
    const auto waited = std::chrono::steady_clock::now() - start;
    clearer.join();
    hold.unlock();
    EXPECT_TRUE(frame.image.empty());
    EXPECT_LT(waited, 1s);  // far below the 2 s limit: the flag was noticed
}

// The caller's flag may be gone once its wait ended; the worker must still learn that the grab is no longer
// wanted, without touching that flag.
TEST_F(CaptureService, TheWorkerStopsAGrabThatItsCallerGaveUpOn) {
    screen_.directFailures = 1;
    auto running = std::make_unique<std::atomic<bool>>(true);
    CaptureRequest request;
    request.attempts = 3;
    request.running = running.get();
    std::unique_lock hold(screen_.gate);
    std::thread clearer([&] {
        std::this_thread::sleep_for(50ms);
        *running = false;
    });
    service_.capture(request);
    clearer.join();
    running.reset();  // the caller's flag is gone before the worker looks again
    hold.unlock();

    for (int i = 0; i < 400 && service_.statistics().captures < 1; ++i) std::this_thread::sleep_for(5ms);

    CaptureRequest cached;  // the abandoned grab's frame, without a new grab
    cached.maxAgeMs = 1000;
    const CaptureFrame frame = service_.capture(cached);
    EXPECT_EQ(service_.statistics().captures, 1u);
    std::lock_guard check(screen_.gate);
    EXPECT_EQ(screen_.directCalls, 1);  // no second try once the caller gave up
    EXPECT_FALSE(frame.direct);
    EXPECT_EQ(frame.note, "Using the compatibility capture — XShmGetImage failed.");
}

TEST_F(CaptureService, CaptureAfterStopReturnsTheStoredFrameWithoutANewGrab) {
    CaptureRequest request;
    const CaptureFrame first = service_.capture(request);
    ASSERT_FALSE(first.image.empty());
    service_.stop();
    const auto start = std::chrono::steady_clock::now();
    const CaptureFrame again = service_.capture(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(again.image->pixels, first.image->pixels);
    EXPECT_EQ(service_.statistics().captures, 1u);
    service_.stop();  // a second stop is harmless
}

// Callers share the stored frame's pixels instead of copying them, and the worker grabs into pictures it
// grabbed into before: neither may change a frame somebody still holds, on any thread.
TEST_F(CaptureService, AFrameACallerHoldsNeverChangesWhileLaterGrabsHappen) {
    screen_.desktop = {0, 0, 64, 32};
    screen_.primary = {0, 0, 32, 32};
    CaptureRequest all;  // maxAgeMs 0: a new grab every time
    CaptureRequest primary;
    primary.primaryOnly = true;
    const CaptureFrame held = service_.capture(all);
    const Image heldCopy = *held.image;
    ASSERT_EQ(heldCopy.pixels.size(), 64u * 32u);

    // Another thread reads the held frame all along, as a monitor would.
    std::atomic<bool> done{false};
    std::atomic<int> changedReads{0};
    std::thread reader([&] {
        while (!done) {
            if (held.image->pixels != heldCopy.pixels) ++changedReads;
        }
    });
    std::vector<CaptureFrame> alsoHeld;
    for (int i = 0; i < 40; ++i) {
        const CaptureFrame next = service_.capture(i % 3 == 0 ? primary : all);
        ASSERT_FALSE(next.image.empty());
        EXPECT_NE(next.image->pixels.front(), heldCopy.pixels.front());
        if (i % 10 == 0) alsoHeld.push_back(next);
    }
    done = true;
    reader.join();
    EXPECT_EQ(changedReads, 0);
    EXPECT_EQ(held.image->pixels, heldCopy.pixels);
    std::set<std::uint32_t> colours;
    for (const CaptureFrame& frame : alsoHeld) {
        const std::uint32_t colour = frame.image->pixels.front();
        EXPECT_TRUE(std::all_of(frame.image->pixels.begin(), frame.image->pixels.end(),
                                [&](std::uint32_t p) { return p == colour; }));
        colours.insert(colour);
    }
    EXPECT_EQ(colours.size(), alsoHeld.size());  // every one still shows its own grab
}

// Once nobody holds a frame any more, its picture is grabbed into again instead of a fresh buffer.
TEST_F(CaptureService, PicturesNobodyHoldsAreGrabbedIntoAgain) {
    CaptureRequest request;
    std::set<const std::uint32_t*> buffers;
    for (int i = 0; i < 10; ++i) buffers.insert(service_.capture(request).image->pixels.data());
    // The slot holds the newest frame while the next is grabbed: two pictures take turns.
    EXPECT_LE(buffers.size(), 2u);
}

// The grabber is opened afresh after 8 plain-path frames in a row while the server offers shared memory, at
// once when there was no display, and never for a server without shared memory. The table drives a row of
// fresh grabs per case, changing the screen part-way, and checks after every grab how many grabbers were
// opened and whether the frame came through shared memory.
TEST(CaptureServiceRecovery, ReopensTheGrabberAsTheFailuresSay) {
    struct Case {
        const char* what;
        std::function<void(FakeScreen&)> start;
        int changeAfter;  // grabs before `change` is applied; 0: never
        std::function<void(FakeScreen&)> change;
        std::string opened;  // grabbers opened after each grab, one digit per grab
        std::string direct;  // 'd' for a shared-memory frame, '-' for the plain path, ' ' for no image
        std::uint64_t reopens;
    };
    const Case cases[] = {
        {"attach broken, mended before the reopen", [](FakeScreen& s) { s.shmBroken = true; }, 3,
         [](FakeScreen& s) { s.shmBroken = false; }, "1111111122", "--------dd", 1},
        {"attach broken for good", [](FakeScreen& s) { s.shmBroken = true; }, 0, {}, "111111112222222233",
         "------------------", 2},
        {"a direct frame breaks the streak", [](FakeScreen& s) { s.directFailures = 14; }, 8,
         [](FakeScreen& s) { s.directFailures = 14; }, "1111111111111111", "-------d-------d", 0},
        {"no shared memory on the server", [](FakeScreen& s) { s.directReason = "no MIT-SHM"; }, 0, {},
         "1111111111", "----------", 0},
        {"no display, then one", [](FakeScreen& s) { s.connectionError = "XOpenDisplay: cannot open"; }, 3,
         [](FakeScreen& s) { s.connectionError.clear(); }, "12344", "   dd", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScreen screen;
        c.start(screen);
        int opened = 0;
        ScreenCapture service(
            [&] {
                ++opened;
                return std::make_unique<FakeGrabber>(screen);
            },
            [] { return std::int64_t{0}; });
        CaptureRequest request;
        request.attempts = 2;
        std::string openedSeen;
        std::string directSeen;
        for (size_t i = 0; i < c.opened.size(); ++i) {
            if (c.changeAfter > 0 && static_cast<int>(i) == c.changeAfter) {
                std::lock_guard hold(screen.gate);  // the worker is idle between grabs; this orders the change
                c.change(screen);
            }
            const CaptureFrame frame = service.capture(request);
            openedSeen += static_cast<char>('0' + opened);
            directSeen += frame.image.empty() ? ' ' : (frame.direct ? 'd' : '-');
        }
        EXPECT_EQ(openedSeen, c.opened);
        EXPECT_EQ(directSeen, c.direct);
        EXPECT_EQ(service.statistics().reopens, c.reopens);
    }
}

TEST(CaptureServiceLifetime, NeverStartedServiceStopsAndAnswersAtOnce) {
    FakeScreen screen;
    int opened = 0;
    ScreenCapture service(
        [&] {
            ++opened;
            return std::make_unique<FakeGrabber>(screen);
        },
        [] { return std::int64_t{0}; });
    service.stop();
    EXPECT_TRUE(service.capture(CaptureRequest{}).image.empty());
    EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace vel::vision
