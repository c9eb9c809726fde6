// The release of the heap after reads, with steps of the test's own in place of the engines'.
#include "ocr/heap_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait_until.h"

namespace vel::ocr {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine to come round to a thread that waits for a second's quiet.
constexpr auto kReleaseTimeout = 60s;

// The one release step of this test program (steps are kept for the life of the process). When armed, its
// next run holds until the test opens the gate; every run notes how many releases had ended when it began,
// which tells afterwards whether the release it belonged to ran whole or was cut short by a read.
class HeldStep {
public:
    HeldStep() {
        addHeapReleaseStep([this] { run(); });
    }

    // The next run of the step signals `started` and holds until `gate` is ready. The promise is shared: a step
    // that begins just as a failed round gives up still finds it.
    void arm(std::shared_ptr<std::promise<void>> started, std::shared_future<void> gate) {
        std::lock_guard lock(mutex_);
        started_ = std::move(started);
        gate_ = std::move(gate);
    }
    void disarm() { arm(nullptr, {}); }

    bool inStep() const { return inStep_; }

    std::vector<unsigned long> releasesAtRuns() {
        std::lock_guard lock(mutex_);
        return releasesAtRuns_;
    }

private:
    void run() {
        std::shared_ptr<std::promise<void>> started;
        std::shared_future<void> gate;
        {
            std::lock_guard lock(mutex_);
            releasesAtRuns_.push_back(heapReleasesDone());
            std::swap(started, started_);
            std::swap(gate, gate_);
        }
        if (started == nullptr) return;
        inStep_ = true;
        started->set_value();
        gate.wait();
        inStep_ = false;
    }

    std::mutex mutex_;
    std::shared_ptr<std::promise<void>> started_;
    std::shared_future<void> gate_;
    std::vector<unsigned long> releasesAtRuns_;
    std::atomic<bool> inStep_{false};
};

// The end of one round of the test below, on every way out of it.
struct RoundEnd {
    HeldStep& step;
    std::promise<void>& gate;
    std::thread& reader;
    bool gateOpen = false;

    void openGate() {
        if (!std::exchange(gateOpen, true)) gate.set_value();
    }
    ~RoundEnd() {
        step.disarm();
        openGate();
        if (reader.joinable()) reader.join();
    }
};

// A read that starts while a release step runs waits for that step: the two never overlap. Once the step ends,
// the read goes ahead, the release it cut short stops before its next piece, and a release runs whole after the
// read.
//
// Whether the read started during the step depends on the reading thread being scheduled while the step is
// held, which a loaded machine may not do in time. The release itself tells whether it did: only a read under
// way cuts a release short, which the step's second run sees as no release ended since the first. A round in
// which the read came too late proves nothing, so the test holds the step longer and tries again.
TEST(HeapRelease, AReadWaitsForTheStepUnderWay) {
    static HeldStep step;
    bool readCameDuringStep = false;
    for (auto hold = 200ms; !readCameDuringStep && !HasFailure() && hold <= 6400ms; hold *= 2) {
        SCOPED_TRACE("step held " + std::to_string(hold.count()) + " ms after the read was on its way");
        const size_t runsBefore = step.releasesAtRuns().size();
        const unsigned long releasesBefore = heapReleasesDone();
        auto stepStarted = std::make_shared<std::promise<void>>();
        std::promise<void> gate;
        std::atomic<bool> reading{false};
        std::atomic<bool> readBegan{false};
        std::atomic<bool> stepRanDuringRead{false};
        std::thread reader;
        // However the round ends, a failed assertion included, the step is let go and the reader joined: a
        // thread still joinable when it is destroyed would abort the whole test program.
        RoundEnd end{step, gate, reader};
        step.arm(stepStarted, gate.get_future().share());
        { const HeapReleaseAfterRead read; }
        ASSERT_EQ(stepStarted->get_future().wait_for(kReleaseTimeout), std::future_status::ready);

        reader = std::thread([&] {
            reading = true;
            const HeapReleaseAfterRead read;
            readBegan = true;
            stepRanDuringRead = step.inStep();
        });
        ASSERT_TRUE(test::waitUntil([&] { return reading.load(); }, kReleaseTimeout));
        std::this_thread::sleep_for(hold);
        EXPECT_FALSE(readBegan) << "a read began while a release step ran";
        end.openGate();
        reader.join();
        EXPECT_FALSE(stepRanDuringRead) << "a read ran beside a release step";

        // The step runs again in the release that follows the read, and that release ends.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const std::vector<unsigned long> runs = step.releasesAtRuns();
                return runs.size() >= runsBefore + 2 && heapReleasesDone() > runs[runsBefore + 1];
            },
            kReleaseTimeout))
            << "no release ran to its end after the read";
        readCameDuringStep = step.releasesAtRuns()[runsBefore + 1] == releasesBefore;
    }
    EXPECT_TRUE(readCameDuringStep) << "no read ever started while the step was held";
}

}  // namespace
}  // namespace vel::ocr
