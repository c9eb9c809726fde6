// The release of the heap after reads, with steps of the test's own in place of the engines'.
#include "ocr/heap_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/wait_until.h"

namespace vel::ocr {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine to come round to a thread that waits for a second's quiet.
constexpr auto kReleaseTimeout = 60s;

// A read that starts while a release step runs waits for that step: the two never overlap. A read that keeps
// waiting while the step is held must not have begun; once the step ends, the read goes ahead, and the
// release that it cut short runs again after the read.
TEST(HeapRelease, AReadWaitsForTheStepUnderWay) {
    std::promise<void> stepStarted;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> inStep{false};
    std::atomic<int> stepRuns{0};
    addHeapReleaseStep([&, opened] {
        if (stepRuns.fetch_add(1) == 0) {
            inStep = true;
            stepStarted.set_value();
            opened.wait();
            inStep = false;
        }
    });
    const unsigned long before = heapReleasesDone();
    { const HeapReleaseAfterRead read; }
    ASSERT_EQ(stepStarted.get_future().wait_for(kReleaseTimeout), std::future_status::ready);

    std::atomic<bool> readBegan{false};
    std::atomic<bool> stepRanDuringRead{false};
    std::thread reader([&] {
        const HeapReleaseAfterRead read;
        readBegan = true;
        stepRanDuringRead = inStep.load();
    });
    std::this_thread::sleep_for(200ms);  // on a quiet machine the reader waits by now; under load it may not yet
    EXPECT_FALSE(readBegan) << "a read began while a release step ran";
    gate.set_value();
    reader.join();
    EXPECT_FALSE(stepRanDuringRead);

    EXPECT_TRUE(test::waitUntil([&] { return heapReleasesDone() > before; }, kReleaseTimeout))
        << "no release ran to its end after the read";
}

}  // namespace
}  // namespace vel::ocr
