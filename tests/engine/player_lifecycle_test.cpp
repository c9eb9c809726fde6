// Starting, stopping and ending runs; pause between steps; dialogs closed at stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/timing.h"
#include "player_test_support.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

// An executor that blocks (like a message box) until the test lets it go or the run is stopped.
struct Gate {
    // Counts entries over all runs that share the gate, so a second run is awaited with 2, not 1.
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};

    // The returned function keeps a pointer to this gate, so the gate must outlive the player. The
    // tests declare it first for that reason.
    StepExecutor executor() {
        return [this](Player& player, RunState&, const RecordedEvent&) {
            ++entered;
            while (!open.load() && player.running.load()) std::this_thread::sleep_for(1ms);
            // False after a stop ends the run at this step; true after an opened gate lets it go
            // on.
            return player.running.load();
        };
    }
    void waitEntered(int count) {
        // Gives up after 10000 sleeps of at least 1 ms, so roughly ten seconds or more.
        for (int i = 0; i < 10000 && entered.load() < count; ++i) std::this_thread::sleep_for(1ms);
        // A gtest ASSERT inside a helper leaves only the helper. The calling test is marked failed
        // but carries on.
        ASSERT_GE(entered.load(), count);
    }
};

TEST(PlayerLifecycle, RunThatEndsByItselfLeavesRunningSetAndCleansUp) {
    RecordingBackend backend;
    Player player(&backend);
    player.start(recordingOf({setVar("a", "1"), step(EventType::Marker)}), 2, 1.0);
    // Waits for active to drop and does not call stop, so the checks below see the state the run
    // itself left behind.
    ASSERT_TRUE(waitForEnd(player));
    // Both flags are set after a natural end: running means that no stop has come yet, finished
    // that the work is over.
    EXPECT_TRUE(player.running.load());
    EXPECT_TRUE(player.finished.load());
    EXPECT_EQ(player.passesDone.load(), 2);
    EXPECT_EQ(player.currentStep.load(), -1);
    EXPECT_EQ(player.workerThreadId.load(), 0u);
    EXPECT_EQ(player.lastError(), "");
    EXPECT_EQ(player.variable("a"), "1");
    // The backend was opened because it was not, and everything it holds was released at the end.
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"open", "releaseAll"}));
    // Clears running even though the run has already ended.
    player.stop();
    EXPECT_FALSE(player.running.load());
}

TEST(PlayerLifecycle, StartWithoutStepsOrBackendStaysIdle) {
    RecordingBackend backend;
    Player player(&backend);
    // An empty recording starts no worker, and the player still reports itself as finished.
    player.start(Recording{}, 1, 1.0);
    EXPECT_FALSE(player.active.load());
    EXPECT_TRUE(player.finished.load());

    Player noBackend(nullptr);
    noBackend.start(recordingOf({step(EventType::Marker)}), 1, 1.0);
    EXPECT_FALSE(noBackend.active.load());
    noBackend.stop();  // idle: returns at once
    EXPECT_EQ(noBackend.currentStep.load(), -1);
}

TEST(PlayerLifecycle, StartStopsTheActiveRunAndResetsEverything) {
    Gate gate;
    ExecutorTable table = defaultExecutors();
    table.set(EventType::MessageBox, gate.executor());
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);

    // This run is made to fail, so that an error, a failed flag and a variable exist for the next
    // start to clear.
    RecordedEvent bad = step(EventType::Goto);
    bad.target = "missing";
    player.start(recordingOf({setVar("old", "1"), bad}), 1, 1.0);
    ASSERT_TRUE(waitForEnd(player));
    ASSERT_TRUE(player.failed.load());

    // No stop comes between the two runs; start has to clear up after the ended one itself.
    player.start(recordingOf({setVar("new", "1"), step(EventType::MessageBox)}), 0, 1.0);
    gate.waitEntered(1);
    EXPECT_FALSE(player.failed.load());
    EXPECT_EQ(player.lastError(), "");
    EXPECT_EQ(player.variable("old"), std::nullopt);
    // Steps are counted from zero, so 1 is the message box after the setVar step.
    EXPECT_EQ(player.currentStep.load(), 1);

    // A second start while the first blocks in its "dialog": the old run ends, the new one starts afresh.
    player.start(recordingOf({step(EventType::MessageBox)}), 1, 1.0);
    // The first run entered once and the new one enters again, so a count of 2 proves that the new
    // run has reached its dialog.
    gate.waitEntered(2);
    EXPECT_EQ(player.passesDone.load(), 0);
    EXPECT_EQ(player.variable("new"), std::nullopt);
    player.stop();
    EXPECT_FALSE(player.active.load());
    EXPECT_EQ(player.currentStep.load(), -1);
}

TEST(PlayerLifecycle, StopInPassTwoOfTwoCountsOnePass) {
    Gate gate;
    ExecutorTable table = defaultExecutors();
    std::atomic<int> marks{0};
    // Refers to the gate and to the table's other captures by reference, so they must live until
    // the player has stopped.
    table.set(EventType::MessageBox, [&](Player& player, RunState& run, const RecordedEvent& event) {
        // Blocks only in the second pass.
        return player.passesDone.load() == 0 ? true : gate.executor()(player, run, event);
    });
    table.set(EventType::Comment, [&](Player&, RunState&, const RecordedEvent&) {
        ++marks;
        return true;
    });
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);
    player.start(recordingOf({mark("a"), step(EventType::MessageBox), mark("b")}), 2, 1.0);
    // The first pass goes by without entering the gate, so one entry means that pass two is at its
    // box.
    gate.waitEntered(1);
    player.stop();
    // Only completed passes count, and the second was cut short.
    EXPECT_EQ(player.passesDone.load(), 1);
    EXPECT_EQ(marks.load(), 3);  // a b a: nothing after the stop
    EXPECT_FALSE(player.active.load());
}

TEST(PlayerLifecycle, PauseHoldsBeforeTheNextStepAndStopEndsIt) {
    std::atomic<int> marks{0};
    ExecutorTable table = defaultExecutors();
    table.set(EventType::Comment, [&](Player& player, RunState&, const RecordedEvent&) {
        if (++marks == 1) player.paused.store(true);  // as the application would, between two steps
        return true;
    });
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);
    player.start(recordingOf({mark("a"), mark("b"), mark("c")}), 1, 1.0);
    // Long enough for a player that ignored the pause to run the other two steps.
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(marks.load(), 1);
    // A paused run is still active; it has not ended.
    EXPECT_TRUE(player.active.load());

    player.paused.store(false);
    ASSERT_TRUE(waitForEnd(player));
    EXPECT_EQ(marks.load(), 3);

    // Back to zero so that the first mark of the next run sets the pause again.
    marks = 0;
    player.start(recordingOf({mark("a"), mark("b")}), 1, 1.0);
    std::this_thread::sleep_for(40ms);
    // The worker is held by the pause here, so stop has to wake it without running "b".
    player.stop();
    EXPECT_EQ(marks.load(), 1);
    // Stop also clears the pause, which would otherwise hold up the next run.
    EXPECT_FALSE(player.paused.load());
}

// Closes the "dialog" of the Gate when asked, the way the real service answers an open box with No.
class GateDialogs final : public IDialogService {
public:
    explicit GateDialogs(Gate& gate) : gate_(gate) {}
    void dismissWorkerDialogs(uint32_t workerThreadId) override {
        // An id of 0 stands for no worker, as after the end of a run, so there is no dialog to
        // close. The call is still counted.
        if (workerThreadId != 0) gate_.open.store(true);
        ++calls;
    }
    std::atomic<int> calls{0};

private:
    Gate& gate_;
};

TEST(PlayerLifecycle, StopDismissesTheWorkersDialog) {
    Gate gate;
    GateDialogs dialogs(gate);
    ExecutorTable table = defaultExecutors();
    // Unlike the Gate's own executor, this "dialog" ignores `running`: only dismissal lets it return.
    table.set(EventType::MessageBox, [&](Player&, RunState&, const RecordedEvent&) {
        ++gate.entered;
        while (!gate.open.load()) std::this_thread::sleep_for(1ms);
        return true;
    });
    RecordingBackend backend;
    // The first seam is left null, so key events take their default way and only the dialogs are
    // replaced.
    Player player(&backend, PlayerSeams{nullptr, &dialogs});
    player.setExecutors(table);
    player.start(recordingOf({step(EventType::MessageBox), mark("after")}), 1, 1.0);
    gate.waitEntered(1);
    auto before = std::chrono::steady_clock::now();
    player.stop();
    // The step ignores running, so without the dismissal the worker would stay in its loop and
    // stop could not complete. The limit is wide to allow for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // At least one, because how often stop asks is left open.
    EXPECT_GE(dialogs.calls.load(), 1);
    EXPECT_FALSE(player.active.load());
}

// A notify callback that stops or restarts the macro runs on the worker, which cannot join itself.
TEST(PlayerLifecycle, StopFromInsideTheRunEndsItWithoutJoiningItself) {
    ExecutorTable table = defaultExecutors();
    table.set(EventType::Notify, [](Player& player, RunState&, const RecordedEvent&) {
        player.start(recordingOf({step(EventType::Marker)}), 1, 1.0);  // refused
        player.stop();
        // False after the stop just above, so this step ends its own run.
        return player.running.load();
    });
    std::atomic<int> marks{0};
    table.set(EventType::Comment, [&](Player&, RunState&, const RecordedEvent&) {
        ++marks;
        return true;
    });
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);
    player.start(recordingOf({mark("a"), step(EventType::Notify), mark("b")}), 1, 1.0);
    ASSERT_TRUE(waitForEnd(player));
    // Comes from the test's thread, which can join the worker, unlike the call made inside the
    // step.
    player.stop();
    // Just "a": the step after the stop does not run, and the refused start added nothing.
    EXPECT_EQ(marks.load(), 1);
    EXPECT_FALSE(player.running.load());
    EXPECT_FALSE(player.failed.load());
}

// Stands in for the key repeater and counts only the requests to forget held keys.
class CountingKeys final : public IKeyEvents {
public:
    void keyEvent(uint16_t, bool) override {}
    void clear() override { ++clears; }
    void setPaused(bool) override {}
    // Atomic because the worker may clear while the test's thread reads.
    std::atomic<int> clears{0};
};

TEST(PlayerLifecycle, EndOfRunForgetsRepeatedKeys) {
    CountingKeys keys;
    RecordingBackend backend;
    Player player(&backend, PlayerSeams{&keys, nullptr});
    player.start(recordingOf({step(EventType::Marker)}), 1, 1.0);
    ASSERT_TRUE(waitForEnd(player));
    player.stop();
    // Exactly one: the end of the run clears the keys, and the stop after it does not do so again.
    EXPECT_EQ(keys.clears.load(), 1);
}

TEST(PlayerLifecycle, KeyEventsGoThroughTheKeyRepeaterByDefault) {
    ExecutorTable table = defaultExecutors();
    table.set(EventType::KeyDown, [](Player& player, RunState&, const RecordedEvent& event) {
        // No key seam was given, so this reaches the player's own default, which passes the press
        // on to the backend.
        player.keyEvents().keyEvent(event.key, true);
        return true;
    });
    RecordingBackend backend;
    Player player(&backend);
    player.setExecutors(table);
    RecordedEvent key = step(EventType::KeyDown);
    key.key = 4;
    player.start(recordingOf({key}), 1, 1.0);
    ASSERT_TRUE(waitForEnd(player));
    player.stop();
    // The key is never let go by a step, so there is no "key 4 up"; releaseAll at the end of the
    // run covers it.
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"open", "key 4 down", "releaseAll"}));
}

}  // namespace
}  // namespace vel::test
