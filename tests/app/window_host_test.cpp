// The window host against a recording window and a real Player on a null backend: the tick, the actions
// and the end of a run, without a display.
#include "app/window_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "app/player_flags.h"
#include "engine/player.h"
#include "foundation/timing.h"
#include "support/null_playback_backend.h"

namespace vel::player {
namespace {

using namespace std::chrono_literals;

// Stands in for the real window: each setter files its value under a short name, and each handler
// the host registers is kept, so a test clicks a button by calling runClicked() or its like. The
// handlers are empty until the host has registered them.
class FakeWindow : public PlayerWindow {
public:
    void set_dark(bool v) override { flags["dark"] = v; }
    void set_running(bool v) override { flags["running"] = v; }
    void set_paused(bool v) override { flags["paused"] = v; }
    void set_title(const std::string& t) override { texts["title"] = t; }
    void set_status_text(const std::string& t) override {
        // Records changes only, so a tick that sets the same text again adds no entry and the
        // order of distinct statuses can be compared. An empty first text is not recorded either,
        // since the map lookup creates an empty entry.
        if (texts["status"] != t) statuses.push_back(t);
        texts["status"] = t;
    }
    void set_repeat_text(const std::string& t) override { texts["repeat"] = t; }
    void set_speed_text(const std::string& t) override { texts["speed"] = t; }
    void set_run_key_text(const std::string& t) override { texts["runKey"] = t; }
    void set_pause_key_text(const std::string& t) override { texts["pauseKey"] = t; }
    void set_stop_key_text(const std::string& t) override { texts["stopKey"] = t; }
    void on_run_clicked(std::function<void()> h) override { runClicked = std::move(h); }
    void on_pause_clicked(std::function<void()> h) override { pauseClicked = std::move(h); }
    void on_stop_clicked(std::function<void()> h) override { stopClicked = std::move(h); }
    void on_repeat_step(std::function<void(int)> h) override { repeatStep = std::move(h); }
    void on_speed_step(std::function<void(int)> h) override { speedStep = std::move(h); }
    void on_close_requested(std::function<bool()> h) override { closeRequested = std::move(h); }
    void show() override { shown = true; }
    std::uint64_t nativeHandle() override { return handle; }
    Rect frameRect() override { return frame; }
    // Changes the position and leaves the size alone; the count lets a test tell a window placed
    // once from one moved on every tick.
    void moveFrameTo(int x, int y) override {
        frame.x = x;
        frame.y = y;
        ++moves;
    }
    // Only remembers the cap and does not narrow the frame, so a test that needs a capped window
    // sets the width itself.
    void setWidthCap(int w) override { widthCap = w; }
    void setIcon(const std::vector<std::uint8_t>& bytes) override { iconBytes = bytes.size(); }

    std::map<std::string, bool> flags;
    std::map<std::string, std::string> texts;
    std::vector<std::string> statuses;
    std::function<void()> runClicked, pauseClicked, stopClicked;
    std::function<void(int)> repeatStep, speedStep;
    std::function<bool()> closeRequested;
    bool shown = false;
    // Zero stands for a window that has no native window yet; placing tests set another value to
    // let the host go on.
    std::uint64_t handle = 0;
    Rect frame{0, 0, 700, 74};
    int moves = 0;
    int widthCap = 0;
    size_t iconBytes = 0;
};

// A toolkit without a loop: the timer callback is dropped and posted jobs are kept unrun, so
// nothing happens between the lines of a test until it calls onTick() itself.
class FakeToolkit : public UiToolkit {
public:
    std::unique_ptr<PlayerWindow> createWindow(std::string&) override { return nullptr; }
    void post(std::function<void()> job) override { posted.push_back(std::move(job)); }
    int startTimer(int intervalMs, std::function<void()>) override {
        timerMs = intervalMs;
        // A fixed id that the closing test expects to get back in stopTimer.
        return 7;
    }
    void stopTimer(int id) override { stoppedTimer = id; }
    void runEventLoop() override {}
    void quitEventLoop() override { ++quits; }

    std::vector<std::function<void()>> posted;
    int timerMs = 0;
    int stoppedTimer = -1;
    int quits = 0;
};

RecordedEvent sleepStep(double seconds) {
    RecordedEvent event;
    event.type = EventType::Sleep;
    event.s = seconds;
    return event;
}

// Joins a real Player, whose worker runs the steps, with the fake window and toolkit. Each test
// fills setUp_ and hooks_, builds its own host, opens it, then clicks or ticks by hand.
class WindowHostTest : public testing::Test {
protected:
    void SetUp() override {
        // These flags live outside the fixture, so a value left by one test would reach the next
        // one in the same process.
        runRequested = false;
        pauseRequested = false;
        stopKeyPressed = false;
        uiLoopActive = false;
        setUp_.macroName = "Demo";
        setUp_.scriptLines = &lines_;
        setUp_.lineOfEvent = &lineOfEvent_;
        setUp_.stepCount = 2;
        setUp_.stopKeyUsed = input::Hotkey{0x3F, 0};
        // The hook reads recording_ when it is called, so useSteps() after the host is built still
        // decides what the next click on Run plays. It clears the stop key first, so a press from
        // an earlier run cannot count against the new one.
        hooks_.startRun = [this](int repeat, double speed) {
            startedWith_ = {repeat, speed};
            stopKeyPressed = false;
            player_.start(recording_, repeat, speed);
        };
        hooks_.runError = [this] { return RunError{player_.failed.load(), player_.lastError()}; };
        hooks_.workArea = [] { return Rect{0, 0, 1280, 770}; };
    }
    void TearDown() override {
        // Ends a run that a test left in progress, such as one in a five-second sleep.
        player_.stop();
        uiLoopActive = false;
    }

    void useSteps(std::vector<RecordedEvent> steps) {
        auto recording = std::make_shared<Recording>();
        recording->events = std::move(steps);
        recording_ = recording;
        setUp_.stepCount = static_cast<int>(recording_->events.size());
    }
    // Waits about two seconds at the least before giving up and returning false, so it suits the
    // short sleeps and not the five-second ones.
    bool waitUntilIdle() {
        for (int i = 0; i < 2000 && player_.active.load(); ++i) std::this_thread::sleep_for(1ms);
        return !player_.active.load();
    }

    test::NullPlaybackBackend backend_;
    // Holds a pointer to backend_, which is therefore declared before it and destroyed after it.
    Player player_{&backend_};
    std::shared_ptr<const Recording> recording_;
    std::vector<std::string> lines_ = {"sleep 0.01", "sleep 5"};
    std::vector<std::int32_t> lineOfEvent_ = {1, 2};
    WindowRunSetUp setUp_;
    WindowRunHooks hooks_;
    FakeToolkit toolkit_;
    FakeWindow window_;
    std::pair<int, double> startedWith_{-1, -1};
};

TEST_F(WindowHostTest, OpensWithTheInitialTextsAndDocumentValuesBroughtIntoRange) {
    useSteps({sleepStep(0.01), sleepStep(0.01)});
    // Both values are out of range: a repeat of -3 is shown like 0, "Until stopped", and a speed
    // of 0 becomes 1×.
    setUp_.documentRepeat = -3;
    setUp_.documentSpeed = 0;
    setUp_.runKeyUsed = input::Hotkey{0x3D, 1};
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    EXPECT_EQ(window_.texts["title"], "Demo – Velmaron");
    EXPECT_TRUE(window_.flags["dark"]);
    EXPECT_EQ(window_.texts["repeat"], "Until stopped");
    EXPECT_EQ(window_.texts["speed"], "1×");
    EXPECT_EQ(window_.texts["runKey"], "Ctrl+F4");
    EXPECT_EQ(window_.texts["pauseKey"], "");
    EXPECT_EQ(window_.texts["stopKey"], "F6");
    EXPECT_EQ(window_.texts["status"], "Ready: 2 steps.");
    EXPECT_EQ(toolkit_.timerMs, 100);
    EXPECT_TRUE(window_.shown);
    EXPECT_TRUE(uiLoopActive.load());
    EXPECT_FALSE(player_.active.load()) << "without --run nothing starts";
}

TEST_F(WindowHostTest, RunAtStartStartsBeforeTheLoopAndTheRunEndsWithItsStatus) {
    useSteps({sleepStep(0.01), sleepStep(0.01)});
    setUp_.runAtStart = true;
    setUp_.documentRepeat = 2;
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    EXPECT_EQ(window_.texts["status"], "Starting...");
    EXPECT_TRUE(window_.flags["running"]);
    EXPECT_EQ(startedWith_.first, 2);
    ASSERT_TRUE(waitUntilIdle());
    // The worker's end does not change the window by itself; the tick notices it and writes the
    // final status.
    host.onTick();
    EXPECT_EQ(window_.texts["status"], "Finished 2 run(s).");
    EXPECT_FALSE(window_.flags["running"]);
    EXPECT_FALSE(host.outcome().runFailed);
    EXPECT_EQ(host.outcome().runsDone, 2);
}

TEST_F(WindowHostTest, EndOfARunIsShownEvenWhenARunRequestArrivesInTheSameTick) {
    useSteps({sleepStep(0.01)});
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.runClicked();
    ASSERT_TRUE(waitUntilIdle());
    runRequested = true;  // the run key, pressed once the run had ended
    host.onTick();
    const std::vector<std::string> expected = {"Ready: 1 steps.", "Starting...", "Finished 1 run(s).", "Starting..."};
    ASSERT_GE(window_.statuses.size(), 4u);
    // Compares the first four only, as the second run is already under way and may add its own
    // progress. "Finished" must come before the second "Starting...", or the first run's result
    // would be lost.
    EXPECT_EQ(std::vector<std::string>(window_.statuses.begin(), window_.statuses.begin() + 4), expected);
    EXPECT_EQ(host.outcome().runsDone, 1);
}

// The run and pause keys act on the run as it was at their press, whenever their callbacks and the tick come:
// the run key pressed during a run, judged after the run has ended, starts nothing; the pause key pressed while
// idle pauses no run started before the tick.
TEST_F(WindowHostTest, RunAndPauseKeysActOnTheRunAsItWasAtTheirPress) {
    useSteps({sleepStep(0.05)});
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.runClicked();
    runKeyPressed(player_, steadyNowNs());
    EXPECT_FALSE(runRequested.load());
    // Taken while the run is active and handed over after it has ended, so the key has to be
    // judged by the time of its press and not by the player's state at the callback.
    const int64_t pressedInTheRun = steadyNowNs();
    ASSERT_TRUE(waitUntilIdle());
    runKeyPressed(player_, pressedInTheRun);  // its callback late, after a hold of the keyboard
    EXPECT_FALSE(runRequested.load());
    host.onTick();
    EXPECT_EQ(window_.texts["status"], "Finished 1 run(s).") << "the run key started the macro again";
    EXPECT_FALSE(window_.flags["running"]);

    pauseKeyPressed(player_, steadyNowNs());
    // A long step keeps this run active through the ticks below, so a wrongly kept pause would
    // show.
    useSteps({sleepStep(5)});
    window_.runClicked();
    host.onTick();
    EXPECT_FALSE(player_.paused.load()) << "a pause key pressed while idle paused the next run";
    pauseKeyPressed(player_, steadyNowNs());
    host.onTick();
    EXPECT_TRUE(player_.paused.load());
    // The tick after the stop lets the host deal with the end of this run, so the next key press
    // meets an idle host.
    player_.stop();
    host.onTick();

    runKeyPressed(player_, steadyNowNs());
    host.onTick();
    EXPECT_TRUE(player_.active.load()) << "the run key pressed while idle starts a run";
}

TEST_F(WindowHostTest, ProgressPauseAndStopFromTheWindow) {
    useSteps({sleepStep(0.01), sleepStep(5)});
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.stopClicked();  // idle: nothing
    window_.pauseClicked();
    EXPECT_FALSE(player_.paused.load());
    window_.runClicked();
    // Steps count from 0 here, so 1 is the five-second sleep. Waiting for it keeps the status
    // steady: the window shows step 2 with its script line, and less than a second has passed.
    for (int i = 0; i < 2000 && player_.currentStep.load() != 1; ++i) std::this_thread::sleep_for(1ms);
    host.onTick();
    EXPECT_EQ(window_.texts["status"], "Step 2 | sleep 5 | 0:00");

    window_.runClicked();  // a second Run while one is active does nothing
    window_.repeatStep(1);  // nor do the steppers
    window_.speedStep(1);
    EXPECT_EQ(window_.texts["repeat"], "1");
    EXPECT_EQ(window_.texts["speed"], "1×");

    // The key only sets a flag, which the tick turns into a pause. The window's own button,
    // clicked further down, resumes at once without a tick.
    pauseRequested = true;  // the pause key
    host.onTick();
    EXPECT_TRUE(player_.paused.load());
    EXPECT_TRUE(window_.flags["paused"]);
    EXPECT_EQ(window_.texts["status"], "Paused  Step 2 | sleep 5 | 0:00");
    window_.pauseClicked();
    EXPECT_FALSE(player_.paused.load());
    EXPECT_FALSE(window_.flags["paused"]);

    window_.stopClicked();
    EXPECT_FALSE(player_.active.load()) << "Stop returns once the worker has finished";
    host.onTick();
    // The run was cut short in its second step, and only completed runs are counted, hence 0.
    EXPECT_EQ(window_.texts["status"], "Stopped after 0 run(s).");
    EXPECT_FALSE(window_.flags["running"]);
}

// A jump to a label that no step carries makes the run fail at once with a reason that quotes the
// label.
RecordedEvent jumpTo(const std::string& label) {
    RecordedEvent event;
    event.type = EventType::Goto;
    event.target = label;
    return event;
}

// A failed run shows its reason on the one status line. A reason of several lines (a failed command of a few
// lines) is shown whole, its line breaks as blanks, so the end of it ("exited with code 3") is not cut off
// after the first line; the outcome keeps the reason as it was. A failure the stop key ended is the user's stop.
TEST_F(WindowHostTest, AFailedRunShowsItsReasonOnOneLineUnlessTheStopKeyEndedIt) {
    const struct {
        const char* label;
        const char* status;
    } cases[] = {
        {"nowhere", "Stopped: no step labeled \"nowhere\" to jump to"},
        {"first\r\nsecond\nthird", "Stopped: no step labeled \"first second third\" to jump to"},
    };
    // One host serves all the runs, so each result must replace the one before it, including the
    // failure that the last part turns into a plain stop.
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useSteps({jumpTo(c.label)});
        window_.runClicked();
        ASSERT_TRUE(waitUntilIdle());
        host.onTick();
        ASSERT_TRUE(host.outcome().runFailed);
        // The outcome holds the reason with its line breaks, while the status shows "\r\n" as one
        // blank and not two.
        EXPECT_EQ(host.outcome().failReason, player_.lastError());
        EXPECT_EQ(window_.texts["status"], c.status);
    }

    window_.runClicked();
    ASSERT_TRUE(waitUntilIdle());
    // Set after the click because the start hook clears it, and before the tick so that the tick
    // finds both a failure and a stop key. The stop wins.
    stopKeyPressed = true;
    host.onTick();
    EXPECT_FALSE(host.outcome().runFailed);
    EXPECT_EQ(window_.texts["status"], "Stopped after 0 run(s).");
}

TEST_F(WindowHostTest, ClosingDuringARunStopsItAsTheUsersStop) {
    useSteps({sleepStep(5)});
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.runClicked();
    EXPECT_TRUE(window_.closeRequested()) << "the window is hidden, never kept";
    EXPECT_EQ(toolkit_.quits, 1);
    EXPECT_FALSE(uiLoopActive.load());
    // The close request has already ended the loop; after close() the run must be over and the
    // timer stopped.
    host.close();
    EXPECT_FALSE(player_.active.load());
    EXPECT_EQ(toolkit_.stoppedTimer, 7);
    EXPECT_FALSE(host.outcome().runFailed);
}

TEST_F(WindowHostTest, SteppersMoveWithinTheirLimitsWhileIdle) {
    useSteps({sleepStep(0.01)});
    setUp_.documentRepeat = 1;
    setUp_.documentSpeed = 0.25;
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.repeatStep(-1);
    EXPECT_EQ(window_.texts["repeat"], "Until stopped");
    // Already at 0, so this second step down has to leave the count there.
    window_.repeatStep(-1);
    EXPECT_EQ(host.repeatCount(), 0);
    window_.speedStep(-1);
    EXPECT_EQ(window_.texts["speed"], "0.25×");
    window_.speedStep(1);
    window_.speedStep(1);
    EXPECT_EQ(window_.texts["speed"], "0.75×");
    window_.runClicked();
    // The start hook receives the stepped values, not those of the document: 0 repeats, and 0.25
    // raised twice by 0.25.
    EXPECT_EQ(startedWith_.first, 0);
    EXPECT_DOUBLE_EQ(startedWith_.second, 0.75);
}

TEST_F(WindowHostTest, FirstTicksPlaceTheWindowInsideTheWorkAreaOnceItHasANativeWindow) {
    useSteps({sleepStep(0.01)});
    std::vector<Rect> masks;
    setUp_.maskWindow = true;
    hooks_.maskFromCaptures = [&masks](const Rect& r) { masks.push_back(r); };
    hooks_.iconImage = [] { return std::vector<std::uint8_t>(10, 1); };
    // The area does not begin at 0, so a placement that forgets its origin fails. The expected
    // corner is x = 100 + 1000 - 700 - 16 = 384 and y = 30 + 700 - 74 - 16 = 640.
    hooks_.workArea = [] { return Rect{100, 30, 1000, 700}; };
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    host.onTick();
    EXPECT_EQ(window_.moves, 0) << "no native window yet: tried again next tick";
    EXPECT_TRUE(masks.empty());
    window_.handle = 42;
    window_.frame = Rect{0, 0, 700, 74};
    host.onTick();
    EXPECT_EQ(window_.frame, (Rect{100 + 1000 - 700 - 16, 30 + 700 - 74 - 16, 700, 74}));
    EXPECT_EQ(window_.iconBytes, 10u);
    // The cap leaves a margin of 16 on each side of the 1000 wide area, which gives 968.
    EXPECT_EQ(window_.widthCap, 1000 - 32);
    ASSERT_FALSE(masks.empty());
    EXPECT_EQ(masks.back(), window_.frame);
    host.onTick();
    EXPECT_EQ(window_.moves, 1) << "placed once";
    // With the right edge held at 1084, a width of 720 moves x from 384 to 364.
    window_.frame.w = 720;  // "Pause" became "Resume": the window grew to the right
    host.onTick();
    EXPECT_EQ(window_.frame.x + window_.frame.w, 100 + 1000 - 16) << "back in its corner";
    EXPECT_EQ(window_.moves, 2);
    host.close();
    EXPECT_TRUE(masks.back().empty()) << "the mask goes with the window";
}

TEST_F(WindowHostTest, AWindowWiderThanTheWorkAreaIsCappedAndStaysOnIt) {
    useSteps({sleepStep(0.01)});
    hooks_.workArea = [] { return Rect{0, 0, 640, 480}; };
    setUp_.showIcon = false;
    hooks_.iconImage = [] { return std::vector<std::uint8_t>(10, 1); };
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.handle = 42;
    // Aligned to the right, this frame would start at 640 - 900 - 16 = -276, off the area; the
    // left margin of 16 takes precedence.
    window_.frame = Rect{0, 0, 900, 74};
    host.onTick();
    EXPECT_EQ(window_.widthCap, 640 - 32);
    EXPECT_EQ(window_.frame.x, 16);
    EXPECT_EQ(window_.iconBytes, 0u) << "noicon";
}

// The cap holds the window's own width; a window manager's border adds to it. A capped window still keeps
// its margin on both sides once the border is known.
TEST_F(WindowHostTest, ACappedWindowWithABorderKeepsItsMarginOnBothSides) {
    useSteps({sleepStep(0.01)});
    hooks_.workArea = [] { return Rect{0, 0, 1280, 760}; };
    WindowHost host(toolkit_, window_, player_, setUp_, hooks_);
    host.open();
    window_.handle = 42;
    host.onTick();
    const int border = 2;
    // The first cap is 1280 - 32 = 1248, so with the border the frame is 1250 wide and would start
    // at 14. The cap has to drop to 1246 for the frame to fit between the margins, and the
    // repeated ticks give it time to settle.
    for (int i = 0; i < 3; ++i) {
        window_.frame.w = window_.widthCap + border;  // a long status line: the window at its cap, border and all
        host.onTick();
    }
    EXPECT_EQ(window_.frame.x, 16);
    EXPECT_EQ(window_.frame.x + window_.frame.w, 1280 - 16);
}

}  // namespace
}  // namespace vel::player
