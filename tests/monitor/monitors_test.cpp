// The monitor threads against a fake screen, a fake matcher, a fake AI gateway and a clock the test moves.
#include "monitor/monitors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/manual_clock.h"
#include "vision/search_region.h"

namespace vel::monitor {
namespace {

using test::ManualClock;

// Runs the real monitor threads with their outside world replaced by functions of the fixture, and
// checks the alerts, searches, questions and status texts that result. A test configures rows,
// starts the monitors, changes the fake screen or the AI's answer, and moves the clock. The
// threads then capture, search or ask through the fixture, which records each request, and alerts
// come back through a callback. One mutex guards the shared records. The clock has to settle
// before results are read, because the passes happen on other threads.
constexpr uint32_t kLogo = 0xFF112233;
constexpr uint32_t kBadge = 0xFF445566;
constexpr uint32_t kSpinner = 0xFF778899;

// The 24 pixels of the 6x4 picture share one colour, and the fake matcher looks at the first pixel
// alone, so the colour serves as the crop's identity.
Crop cropOf(const std::string& name, uint32_t colour) {
    Crop crop;
    crop.name = name;
    crop.image.width = 6;
    crop.image.height = 4;
    crop.image.pixels.assign(24, colour);
    return crop;
}

// A frame with a pattern everywhere but a uniform grey band across its top 20 rows.
Image patternedFrame() {
    // The varying low byte keeps most of the frame from looking blank, while the uniform band
    // gives the AI tests a region that does.
    Image image;
    image.width = 200;
    image.height = 100;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            image.pixels.push_back(y < 20 ? 0xFF808080u : 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 13) % 256));
    return image;
}

MonitorRow imageRow(const std::string& id, const std::string& crop) {
    MonitorRow row;
    row.id = id;
    row.image = crop;
    return row;
}

MonitorRow aiRow(const std::string& id, const std::string& question) {
    MonitorRow row;
    row.id = id;
    row.ai = true;
    row.ask = question;
    return row;
}

// The outside world of the monitors: what the screen shows, what the AI answers, and what was asked of them.
class MonitorsTest : public testing::Test {
protected:
    // The frame lies at 100,50 on the desktop, so a mix-up of frame and desktop coordinates shows
    // in the expected numbers. Crop names are capitalised here while rows write "logo" or "LOGO",
    // which exercises lookup without regard to case.
    MonitorsTest() {
        crops_.add(cropOf("Logo", kLogo));
        crops_.add(cropOf("Badge", kBadge));
        crops_.add(cropOf("Spinner", kSpinner));
        frame_.image = patternedFrame();
        frame_.screenRect = Rect{100, 50, 200, 100};
    }

    // These functions run on the monitor threads and use the fixture through this, so it must
    // outlive those threads. The ones that touch shared records lock the mutex for the length of
    // the call.
    MonitorSeams seams() {
        MonitorSeams seams;
        seams.capture = [this](const vision::CaptureRequest& request) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // Something small changes on the screen all the time (a clock, say), unless a test holds it still.
            if (screenChanges_) changePixel(30, 20);
            return frame_;
        };
        // A shown crop is found where it is shown when the searched part holds it; elsewhere the best place
        // is the searched part's corner, with a score that falls off with the distance from the frame's.
        seams.findImage = [this](const Image& frame, Point origin, const Image& templ, const Rect& region,
                                 const vision::MatchOptions& options) {
            std::lock_guard lock(mutex_);
            searches_.push_back({templ.pixels[0], region, options});
            // The region arrives in desktop coordinates and the area is in frame coordinates. A
            // region that cannot be clipped to the frame falls back to the whole frame.
            const Rect area = vision::clipRegionToFrame(frame.width, frame.height, origin, region)
                                  .value_or(Rect{0, 0, frame.width, frame.height});
            const auto shown = shown_.find(templ.pixels[0]);
            if (shown != shown_.end()) {
                const vision::Match& at = shown->second;
                // The whole crop must fit in the area, not just its corner. With a 6x4 crop at
                // 40,25 the area has to reach at least column 46 and row 29.
                if (at.x >= area.x && at.y >= area.y && at.x + templ.width <= area.x + area.w &&
                    at.y + templ.height <= area.y + area.h)
                    return at;
            }
            vision::Match corner;
            corner.x = area.x;
            corner.y = area.y;
            // The whole frame scores 0.3 and an area starting at 20,10 scores 0.27, so a test can
            // tell from the score which part was searched.
            corner.score = 0.3 - 0.001 * (area.x + area.y);
            return corner;
        };
        seams.aiAvailable = [this] { return aiAvailable_; };
        seams.askAi = [this](const Image& picture, const std::string& question, int mode, const vision::AiRequest&,
                             std::string& answer, std::vector<double>& points, std::string& error) {
            std::lock_guard lock(mutex_);
            // The question is recorded before the outcome is known, so failed questions show up in
            // the list as well.
            questions_.push_back({question, mode, picture.width, picture.height});
            answer = answer_;
            points = points_;
            error = error_;
            return answered_;
        };
        seams.nowNs = [this] { return clock_.now(); };
        // The slice length is ignored here: the manual clock alone decides when the thread wakes.
        seams.sleepUntil = [this](int64_t deadline, const std::atomic<bool>& keepGoing, int32_t) {
            return clock_.sleepUntil(deadline, keepGoing);
        };
        return seams;
    }

    // Changes one pixel of the frame, in frame coordinates; the caller holds the mutex.
    void changePixel(int32_t x, int32_t y) {
        // Adding one to the pixel makes each call differ from the picture before it, so a repeated
        // change of the same place is still a change.
        Image changed = *frame_.image;
        ++changed.pixels[static_cast<size_t>(y * changed.width + x)];
        frame_.image = std::move(changed);
    }

    // Shows or hides a crop on the fake screen: the pixels under it change.
    void show(uint32_t crop, int32_t x = 10, int32_t y = 30, double score = 0.97) {
        // The pixel change is needed as well as the entry in the map. A row whose pixels stand
        // still reuses its remembered result and would not notice the crop.
        std::lock_guard lock(mutex_);
        changePixel(x, y);
        vision::Match match;
        match.x = x;
        match.y = y;
        match.score = score;
        match.found = true;
        shown_[crop] = match;
    }
    void hide(uint32_t crop) {
        std::lock_guard lock(mutex_);
        const auto shown = shown_.find(crop);
        // Hiding a crop that is not shown changes no pixel, so it causes no new search.
        if (shown == shown_.end()) return;
        changePixel(shown->second.x, shown->second.y);
        shown_.erase(shown);
    }
    // Points left over from an earlier answer are replaced by the empty default, so they cannot
    // place a later alert.
    void answer(const std::string& text, std::vector<double> points = {}) {
        std::lock_guard lock(mutex_);
        answered_ = true;
        answer_ = text;
        points_ = std::move(points);
    }

    void configure(std::vector<MonitorRow> rows, int32_t gapMs = 0) {
        monitors_.cropLibrary = &crops_;
        monitors_.setRows(std::move(rows));
        monitors_.setGapMs(gapMs);
        // The callback runs on a monitor thread and holds the mutex while it calls halt. Halt
        // therefore has to return without waiting for that thread, which could not end while it is
        // still in here.
        monitors_.setAlertCallback([this](const Alert& alert) {
            std::lock_guard lock(mutex_);
            alerts_.push_back(alert);
            alertTimesMs_.push_back(clock_.now() / ManualClock::kNsPerMs);
            // What the player does for a row that stops the macro.
            if (haltOnStopAlert_ && alert.stop) monitors_.halt();
        });
    }
    // Starts the monitors on these rows and lets the first passes happen.
    void start(std::vector<MonitorRow> rows, int32_t gapMs = 0) {
        configure(std::move(rows), gapMs);
        monitors_.start();
        // Results of the first passes may be read once this holds. A failed assertion leaves just
        // this helper, not the test that called it.
        ASSERT_TRUE(clock_.settle());
    }
    void advance(int64_t ms) { ASSERT_TRUE(clock_.advanceMs(ms)); }

    // Returns a copy taken under the lock, so the caller can walk through it while the threads go
    // on adding alerts.
    std::vector<Alert> alerts() {
        std::lock_guard lock(mutex_);
        return alerts_;
    }
    std::vector<std::string> alertNames() {
        std::vector<std::string> names;
        // The lock is taken inside alerts(). Taking it here too would lock a std::mutex twice on
        // one thread, which is undefined and usually hangs.
        for (const Alert& alert : alerts()) names.push_back(alert.name + (alert.kind == AlertKind::WentAway ? " gone" : " appeared"));
        return names;
    }
    int searchesOf(uint32_t crop) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(searches_.begin(), searches_.end(),
                                              [&](const Search& search) { return search.crop == crop; }));
    }
    std::vector<std::string> questionsAsked() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> asked;
        for (const Question& question : questions_) asked.push_back(question.text);
        return asked;
    }

    // One call of the fake matcher: the crop is the colour of the template's first pixel, and the
    // region is kept as it was passed, in desktop coordinates.
    struct Search {
        uint32_t crop;
        Rect region;
        vision::MatchOptions options;
    };
    struct Question {
        std::string text;
        int mode;
        int32_t width;
        int32_t height;
    };

    // Two threads sleep on the clock: the image thread and the AI thread.
    ManualClock clock_{2};
    vision::CropLibrary crops_;
    // Shared by the test's thread and both monitor threads. It is not recursive, so code that
    // holds it must not call helpers that lock it.
    std::mutex mutex_;
    vision::CaptureFrame frame_;
    // While true, each capture alters pixel 30,20, so a row that watches the whole frame has
    // something new to search in each pass.
    bool screenChanges_ = true;
    std::map<uint32_t, vision::Match> shown_;
    std::vector<vision::CaptureRequest> requests_;
    std::vector<Search> searches_;
    bool aiAvailable_ = true;
    bool answered_ = false;
    std::string answer_;
    std::vector<double> points_;
    std::string error_;
    std::vector<Question> questions_;
    std::vector<Alert> alerts_;
    std::vector<int64_t> alertTimesMs_;
    bool haltOnStopAlert_ = false;
    // Last, so its threads end before what they use goes away.
    Monitors monitors_{seams()};
};

// Follows one crop through coming, staying, leaving and coming back. The two logo rows see the
// same picture but react to opposite changes, and the badge row checks that being absent from the
// start is not the same as going away.
TEST_F(MonitorsTest, AppearRowAlertsOnEachComingIntoViewAndGoneRowOnlyAfterItWasSeen) {
    MonitorRow appear = imageRow("a", "logo");
    appear.message = "Logo is up";
    appear.popup = true;
    appear.shot = true;
    appear.telegram = true;
    MonitorRow gone = imageRow("g", "LOGO");
    gone.gone = true;
    // In frame coordinates this is columns 20 to 69 and rows 10 to 49, which holds the 6x4 logo
    // shown at 40,25.
    gone.region = Rect{120, 60, 50, 40};
    MonitorRow neverSeen = imageRow("n", "badge");
    neverSeen.gone = true;
    start({appear, gone, neverSeen});
    EXPECT_TRUE(alerts().empty()) << "nothing shown yet";

    show(kLogo, 40, 25, 0.97);
    advance(1000);
    ASSERT_EQ(alertNames(), (std::vector<std::string>{"logo appeared"}));
    const Alert first = alerts()[0];
    EXPECT_EQ(first.message, "Logo is up");
    EXPECT_TRUE(first.popup && first.shot && first.telegram);
    EXPECT_FALSE(first.discord || first.stop || first.kind == AlertKind::WentAway);
    // The match's corner in frame coordinates, moved by the frame's desktop origin; the crop's size.
    EXPECT_EQ((Rect{first.x, first.y, first.w, first.h}), (Rect{140, 75, 6, 4}));
    EXPECT_DOUBLE_EQ(first.score, 0.97);
    EXPECT_EQ(first.positionText(), "at 140,75  (6x4)  97.0%");

    advance(3000);
    EXPECT_EQ(alerts().size(), 1u) << "no new alert while it stays";

    hide(kLogo);
    advance(1000);
    ASSERT_EQ(alertNames(), (std::vector<std::string>{"logo appeared", "LOGO gone"}));
    const Alert away = alerts()[1];
    EXPECT_EQ((Rect{away.x, away.y, away.w, away.h}), (Rect{120, 60, 50, 40})) << "the region as configured";
    // The region's corner is frame pixel 20,10, so the sum is 30 and the score 0.27. It comes from
    // the missed search, not from the earlier sighting at 0.97.
    EXPECT_DOUBLE_EQ(away.score, 0.3 - 0.001 * 30) << "the score of the search that missed";
    EXPECT_EQ(monitors_.statusLine(), "Alert: \"LOGO\" went away — no message");

    show(kLogo, 40, 25);
    advance(1000);
    EXPECT_EQ(alertNames(), (std::vector<std::string>{"logo appeared", "LOGO gone", "logo appeared"}))
        << "a new alert after a check that missed it";
    EXPECT_EQ(monitors_.alertCount(), 3);
    // There is a pass at the start and about one a second over the six seconds that the clock
    // moved.
    EXPECT_GE(searchesOf(kBadge), 6) << "the never-seen gone row is checked all along, silently";
}

TEST_F(MonitorsTest, ImageRowSearchesTheSharedCaptureWithTheRowsOptions) {
    MonitorRow row = imageRow("a", "logo");
    // This region lies wholly off the frame at 100,50, and still the search must receive it
    // exactly as configured.
    row.region = Rect{1, 2, 3, 4};
    row.gray = true;
    row.threshold = 0.65;
    row.band.enabled = true;
    row.band.hHi = 20;
    start({row});
    ASSERT_FALSE(requests_.empty());
    const vision::CaptureRequest request = requests_[0];
    EXPECT_EQ(request.timeoutMs, 16);
    EXPECT_EQ(request.attempts, 2);
    EXPECT_EQ(request.maxAgeMs, 30) << "frames the run's steps just took are shared";
    EXPECT_EQ(request.primaryOnly, !vision::captureAllDisplays());
    EXPECT_NE(request.running, nullptr);
    ASSERT_EQ(searches_.size(), 1u);
    const Search search = searches_[0];
    EXPECT_EQ(search.region, (Rect{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(search.options.threshold, 0.65);
    EXPECT_TRUE(search.options.gray);
    EXPECT_TRUE(search.options.band.enabled);
    EXPECT_EQ(search.options.band.hHi, 20);
    // Capture and search share one flag, so clearing it reaches whichever of the two is at work.
    EXPECT_EQ(search.options.running, request.running);
}

// The first run has a missed row between two alerting ones, and the second ends with a
// switched-off row. Together they show that the gap depends on an alert and on a later row in the
// list, whether or not that row is on.
TEST_F(MonitorsTest, GapFollowsAnAlertOnlyWhenAnotherRowFollowsInTheCopy) {
    show(kLogo);
    show(kSpinner);
    MonitorRow off = imageRow("x", "badge");
    off.on = false;
    start({imageRow("a", "logo"), imageRow("b", "badge"), imageRow("c", "spinner")}, 700);
    // After the logo's alert the image thread sits in its gap; the AI thread idles 200 ms at a time.
    EXPECT_EQ(clock_.pendingMs(), (std::vector<int64_t>{200, 700}));
    advance(700);
    EXPECT_EQ(alertNames(), (std::vector<std::string>{"logo appeared", "spinner appeared"}));
    EXPECT_EQ(alertTimesMs_[1] - alertTimesMs_[0], 700) << "one gap, after the logo's alert only";
    // After the last row the thread waits for the next tick in slices of 250 ms, so a pending 250
    // instead of 700 shows that no gap was taken.
    EXPECT_EQ(clock_.pendingMs()[1], 250) << "the spinner is the last row: straight to the tick";
    monitors_.stop();

    // The threads have been stopped, so the lists can be emptied without the lock.
    alerts_.clear();
    alertTimesMs_.clear();
    monitors_.setRows({imageRow("a", "logo"), imageRow("c", "spinner"), off});
    monitors_.start();
    ASSERT_TRUE(clock_.settle());
    advance(700);
    EXPECT_EQ(alertNames(), (std::vector<std::string>{"logo appeared", "spinner appeared"}));
    EXPECT_EQ(clock_.pendingMs().back(), 700) << "a switched-off row still counts as following";
}

TEST_F(MonitorsTest, StartDelayAndIntervalDecideWhenARowIsChecked) {
    MonitorRow late = imageRow("l", "badge");
    late.startMs = 5000;
    MonitorRow slow = imageRow("s", "spinner");
    slow.checkMs = 3000;
    start({imageRow("a", "logo"), late, slow});
    EXPECT_EQ(searchesOf(kLogo), 1);
    EXPECT_EQ(searchesOf(kSpinner), 1);
    // By 4999 ms the logo was checked at 0, 1000, 2000, 3000 and 4000, the spinner at 0 and 3000.
    // One more millisecond ends the badge's delay.
    advance(4999);
    EXPECT_EQ(searchesOf(kBadge), 0) << "inside its start delay";
    EXPECT_EQ(searchesOf(kLogo), 5) << "once a second";
    EXPECT_EQ(searchesOf(kSpinner), 2) << "every 3 s";
    advance(1);
    EXPECT_EQ(searchesOf(kBadge), 1) << "at the first pass after its delay";
}

TEST_F(MonitorsTest, MissingCropOnlySetsTheStatusAndAShorterIntervalCutsATickShort) {
    MonitorRow unknown = imageRow("u", "nowhere");
    // The long interval makes the point of the second half: if the wait were not cut short, the
    // new row would have no check before 20000 ms.
    unknown.checkMs = 20000;
    start({unknown});
    EXPECT_EQ(monitors_.statusLine(), "Missing image \"nowhere\".");
    EXPECT_TRUE(searches_.empty());
    // A row whose crop is missing still counts for the tick, since it is switched on and has a
    // name.
    EXPECT_EQ(monitors_.baseTickMs(), 20000);

    MonitorRow quick = imageRow("a", "logo");
    quick.checkMs = 600;
    monitors_.setRows({unknown, quick});
    // The wait in progress takes the new tick at its next slice: 250 ms, then 600 ms more.
    advance(250);
    advance(599);
    EXPECT_EQ(searchesOf(kLogo), 0);
    advance(1);
    EXPECT_EQ(searchesOf(kLogo), 1);
    EXPECT_TRUE(alerts().empty());
}

// A crop whose picture cannot be read here (its decoder library is missing): every row naming it is off, and
// the user is told once for the crop, whatever the passes, rows and runs; a readable crop beside it is watched.
TEST_F(MonitorsTest, RowOfAnUnreadableCropIsOffAndToldOnce) {
    Crop gif;
    gif.name = "Clip";
    gif.unreadable = "the GIF picture \"Clip\" cannot be read: libgif.so.7 cannot be loaded";
    crops_.add(gif);
    std::vector<std::string> told;
    // The callback writes to a local variable, so the monitors have to be stopped before the test
    // returns and that variable is gone.
    monitors_.setRowOffCallback([&](const std::string& reason) {
        std::lock_guard lock(mutex_);
        told.push_back(reason);
    });
    MonitorRow off = imageRow("c", "clip");
    off.popup = true;
    MonitorRow twin = imageRow("t", "CLIP");
    show(kLogo);
    // Two rows name the same crop in different case. One message is expected, and it carries the
    // name of the first row.
    start({off, twin, imageRow("a", "logo")});
    advance(3000);
    monitors_.stop();
    monitors_.start();
    ASSERT_TRUE(clock_.settle());
    advance(1000);
    monitors_.stop();
    std::lock_guard lock(mutex_);
    // The lock is held here, so the alert list is read directly and not through the helper, which
    // would lock again.
    EXPECT_EQ(told, (std::vector<std::string>{"Monitor row \"clip\" is off: the GIF picture \"Clip\" cannot be read: "
                                              "libgif.so.7 cannot be loaded."}));
    ASSERT_EQ(alerts_.size(), 2u) << "the logo's row, once a run";
    EXPECT_EQ(alerts_[0].name, "logo");
}

// Covers both sides of remembering a search: a change inside a row's region must lead to a new
// search, and a change elsewhere must not.
TEST_F(MonitorsTest, RowIsNotSearchedAgainWhileItsPixelsStandStill) {
    screenChanges_ = false;
    MonitorRow corner = imageRow("c", "badge");
    corner.region = Rect{100, 50, 40, 30};  // the frame's top-left corner
    start({imageRow("w", "logo"), corner});
    advance(3000);
    EXPECT_EQ(searchesOf(kLogo), 1);
    EXPECT_EQ(searchesOf(kBadge), 1);
    {
        std::lock_guard lock(mutex_);
        // The row without a region watches the whole frame and is searched again. The corner row
        // covers just columns 0 to 39 and rows 0 to 29.
        changePixel(150, 90);  // outside the corner
    }
    advance(1000);
    EXPECT_EQ(searchesOf(kLogo), 2);
    EXPECT_EQ(searchesOf(kBadge), 1);
    {
        std::lock_guard lock(mutex_);
        changePixel(39, 29);  // the corner's last pixel
    }
    advance(1000);
    EXPECT_EQ(searchesOf(kLogo), 3);
    EXPECT_EQ(searchesOf(kBadge), 2);
    // A 6x4 window that holds pixel 39,29 and stays inside the 40x30 corner can start only at
    // 34,26. With the frame's origin added that is 134,76.
    EXPECT_EQ(searches_.back().region, (Rect{134, 76, 6, 4})) << "only the places whose window holds the change";

    // A remembered sighting still counts as seen: no second alert, and a change of options searches anew.
    show(kLogo);
    {
        std::lock_guard lock(mutex_);
        changePixel(150, 90);
    }
    advance(3000);
    EXPECT_EQ(alertNames(), (std::vector<std::string>{"logo appeared"}));
    MonitorRow stricter = imageRow("w", "logo");
    stricter.threshold = 0.99;
    monitors_.setRows({stricter, corner});
    advance(1000);
    // Three searches came before. Showing the logo adds one and the new threshold another, while
    // the passes over a still screen add none.
    EXPECT_EQ(searchesOf(kLogo), 5);
}

TEST_F(MonitorsTest, StopRowHaltedFromTheCallbackEndsBothThreadsAndAStartWatchesAfresh) {
    haltOnStopAlert_ = true;
    MonitorRow stopper = imageRow("s", "logo");
    stopper.stop = true;
    show(kLogo);
    configure({stopper});
    // The start helper is not used because it waits for the threads to settle on the clock, and
    // here they end instead.
    monitors_.start();
    // Both threads leave their loops on their own; the image thread clears the started flag.
    for (int i = 0; i < 2500 && monitors_.started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait before this is in real time, up to 2500 sleeps of 2 ms or about five seconds, so a
    // thread that hangs fails the test here.
    EXPECT_FALSE(monitors_.started());
    EXPECT_FALSE(monitors_.running());
    EXPECT_EQ(monitors_.statusLine(), "Monitors stopped.");
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(alerts()[0].stop);

    // A new start joins what is left and checks every row as unseen.
    haltOnStopAlert_ = false;
    monitors_.start();
    ASSERT_TRUE(clock_.settle());
    EXPECT_EQ(alerts().size(), 2u) << "the still visible logo alerts again";
    // The fixture's list keeps the alerts of both runs, while the monitors' own count goes back to
    // zero at each start.
    EXPECT_EQ(monitors_.alertCount(), 1) << "counted since the last start";
    monitors_.stop();
    EXPECT_FALSE(monitors_.started());
    EXPECT_EQ(monitors_.activeRow(), -1);
}

TEST_F(MonitorsTest, AiRowsShareABudgetOfTwentyQuestionsAMinute) {
    answer("0");
    std::vector<MonitorRow> rows;
    // One row more than the budget allows, so the first pass already runs into the limit at the
    // 21st.
    for (int i = 1; i <= 21; ++i) {
        MonitorRow row = aiRow("r" + std::to_string(i), "q" + std::to_string(i));
        row.checkMs = 2000;
        rows.push_back(row);
    }
    start(rows);
    std::vector<std::string> firstTwenty;
    for (int i = 1; i <= 20; ++i) firstTwenty.push_back("q" + std::to_string(i));
    EXPECT_EQ(questionsAsked(), firstTwenty);
    EXPECT_EQ(monitors_.statusLine(),
              "AI row \"q21\" — skipped this check to stay under the account's AI rate limit.");

    advance(59000);
    EXPECT_EQ(questionsAsked().size(), 20u) << "every later check inside the minute is refused";
    // The clock now stands at 62 s. The first twenty stamps expired at 60 s, and as refused checks
    // used up nothing, a full twenty questions fit again.
    advance(3000);
    EXPECT_EQ(questionsAsked().size(), 40u) << "a minute on, the first questions have left the window";
    EXPECT_TRUE(alerts().empty()) << "an answer of 0 is not found";
}

TEST_F(MonitorsTest, AiRowWithoutProviderOnlySaysSo) {
    // Set before the start, since the monitor threads read this flag without the lock.
    aiAvailable_ = false;
    start({aiRow("r", "Is there a dialog?")});
    EXPECT_EQ(monitors_.statusLine(), "AI row \"Is there a dialog?\" needs the Velmaron app and a signed-in account.");
    advance(2000);
    EXPECT_TRUE(questionsAsked().empty());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(monitors_.baseTickMs(), 60000) << "an AI row without checkms is asked once a minute";
}

TEST_F(MonitorsTest, AiRowSendsOnlyPicturesThatAreNotBlank) {
    answer("1");
    MonitorRow blank = aiRow("b", "blank?");
    // In frame coordinates this is rows 0 to 19 at full width, exactly the grey band. The next
    // row's region starts at row 20, just below it.
    blank.region = Rect{100, 50, 200, 20};  // the frame's uniform top band
    MonitorRow patterned = aiRow("p", "patterned?");
    patterned.region = Rect{150, 70, 40, 30};
    start({blank, patterned, aiRow("w", "whole?")});
    EXPECT_EQ(questionsAsked(), (std::vector<std::string>{"patterned?", "whole?"}));
    EXPECT_EQ(questions_[0].width, 40);
    EXPECT_EQ(questions_[0].height, 30);
    EXPECT_EQ(questions_[1].width, 200) << "no region: the whole frame";
}

// Three answers in turn, empty, "2" and "0", drive both rows. The every row alerts on each of
// them, while the gone row needs the "2" as a sighting before the "0" can count as going away.
TEST_F(MonitorsTest, AiAnswersRaiseAlertsByTheRowsKind) {
    MonitorRow every = aiRow("e", "describe");
    every.every = true;
    every.stop = true;
    every.checkMs = 1000;
    every.region = Rect{110, 60, 100, 50};
    MonitorRow gone = aiRow("g", "count dialogs");
    gone.gone = true;
    gone.checkMs = 1000;
    gone.message = "The dialog closed";
    answer("");
    start({every, gone});
    ASSERT_EQ(alertNames(), (std::vector<std::string>{"describe appeared"}))
        << "an every row alerts on empty answers too";
    EXPECT_FALSE(alerts()[0].stop) << "every rows never stop the macro";
    EXPECT_EQ((Rect{alerts()[0].x, alerts()[0].y, alerts()[0].w, alerts()[0].h}), (Rect{110, 60, 100, 50}));
    EXPECT_EQ(questions_[0].mode, 2);
    EXPECT_EQ(questions_[1].mode, 0);

    // The AI thread looks every 200 ms once nothing was due: a row of 1 s is asked again at 1050 ms.
    answer("2", {50.0, 25.0});
    advance(1100);
    ASSERT_EQ(alerts().size(), 2u) << "the gone row has now seen something, silently";
    const Alert placed = alerts()[1];
    EXPECT_EQ(placed.message, "2") << "without a message of its own the answer is the message";
    // 50% of the region's width of 100 is 50, and 25% of its height of 50 is 12.5, rounded to 13.
    // Added to the corner 110,60 that gives 160,73.
    EXPECT_EQ((Rect{placed.x, placed.y, placed.w, placed.h}), (Rect{160, 73, 0, 0})) << "the point inside the region";

    // The points are dropped along with the old answer, so the gone alert has neither a point nor
    // a region to take its place from.
    answer("0");
    advance(1100);
    ASSERT_EQ(alertNames(), (std::vector<std::string>{"describe appeared", "describe appeared", "describe appeared",
                                                      "count dialogs gone"}));
    const Alert away = alerts()[3];
    EXPECT_EQ(away.message, "The dialog closed");
    // An AI answer carries no match score, so the alert keeps the -1 that stands for none.
    EXPECT_DOUBLE_EQ(away.score, -1.0);
    EXPECT_EQ((Rect{away.x, away.y, away.w, away.h}), Rect{}) << "no region, no points";
}

TEST_F(MonitorsTest, AiQuestionThatFailsShowsItsReasonAndKeepsTheRowsState) {
    {
        std::lock_guard lock(mutex_);
        answered_ = false;
        // The telling words sit inside a longer sentence, so the reason must be recognised by part
        // of the text and not by the whole of it.
        error_ = "the service says: requests come in faster than allowed";
    }
    start({aiRow("r", "q")});
    EXPECT_EQ(monitors_.statusLine(),
              "AI row \"q\": the account's AI rate limit was reached, so this check was refused. Give the row a "
              "longer CHECK EVERY, or watch fewer rows with AI.");
    // A failed question is neither found nor not found, so it must not raise an alert.
    EXPECT_TRUE(alerts().empty());
}

}  // namespace
}  // namespace vel::monitor
