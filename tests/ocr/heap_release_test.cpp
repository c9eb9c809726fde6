// The release of the heap after reads, with steps of the test's own in place of the engines'.
#include "ocr/heap_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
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

    // The next run of the step signals `started` and holds until `gate` is ready.
    void arm(std::promise<void>* started, std::shared_future<void> gate) {
        std::lock_guard lock(mutex_);
        started_ = started;
        gate_ = std::move(gate);
    }

    bool inStep() const { return inStep_; }

    std::vector<unsigned long> releasesAtRuns() {
        std::lock_guard lock(mutex_);
        return releasesAtRuns_;
    }

private:
    void run() {
        std::promise<void>* started = nullptr;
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
    std::promise<void>* started_ = nullptr;
    std::shared_future<void> gate_;
    std::vector<unsigned long> releasesAtRuns_;
    std::atomic<bool> inStep_{false};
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
        std::promise<void> stepStarted;
        std::promise<void> gate;
        step.arm(&stepStarted, gate.get_future().share());
        { const HeapReleaseAfterRead read; }
        ASSERT_EQ(stepStarted.get_future().wait_for(kReleaseTimeout), std::future_status::ready);

        std::atomic<bool> reading{false};
        std::atomic<bool> readBegan{false};
        std::atomic<bool> stepRanDuringRead{false};
        std::thread reader([&] {
            reading = true;
            const HeapReleaseAfterRead read;
            readBegan = true;
            stepRanDuringRead = step.inStep();
        });
        ASSERT_TRUE(test::waitUntil([&] { return reading.load(); }, kReleaseTimeout));
        std::this_thread::sleep_for(hold);
        EXPECT_FALSE(readBegan) << "a read began while a release step ran";
        gate.set_value();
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
