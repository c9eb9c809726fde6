#include "foundation/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vel {
namespace {

class UiDispatcherTest : public testing::Test {
protected:
    void TearDown() override { setUiDispatcher({}); }
};

TEST_F(UiDispatcherTest, WithoutDispatcherJobsRunAtOnceOnTheCallingThread) {
    std::thread::id ranOn;
    runOnUiThread([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    runOnUiThread({});  // an empty job is ignored
}

TEST_F(UiDispatcherTest, InstalledDispatcherGetsEachNonEmptyJobOnce) {
    std::vector<UiJob> queued;
    int ran = 0;
    setUiDispatcher([&](UiJob job) { queued.push_back(std::move(job)); });
    runOnUiThread([&] { ++ran; });
    runOnUiThread({});
    runOnUiThread([&] { ran += 10; });
    ASSERT_EQ(queued.size(), 2U);
    EXPECT_EQ(ran, 0);
    for (auto& job : queued) job();
    EXPECT_EQ(ran, 11);

    setUiDispatcher({});
    runOnUiThread([&] { ++ran; });
    EXPECT_EQ(ran, 12);
    EXPECT_EQ(queued.size(), 2U);
}

TEST_F(UiDispatcherTest, DispatcherAndJobsMayCallBackIn) {
    int dispatched = 0;
    int ran = 0;
    // The dispatcher removes itself and posts again: the second job then runs directly.
    setUiDispatcher([&](UiJob job) {
        ++dispatched;
        setUiDispatcher({});
        job();
        runOnUiThread([&] { ++ran; });
    });
    runOnUiThread([&] { runOnUiThread([&] { ++ran; }); });
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(ran, 2);
}

TEST_F(UiDispatcherTest, RemovingWhileAnotherThreadDispatchesIsSafe) {
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) runOnUiThread([&] { ++ran; });
    });
    // Keep swapping until the poster has been through plenty of dispatches.
    for (int i = 0; i < 2000 || ran < 500; ++i) {
        auto counter = std::make_shared<int>(0);
        // Each dispatcher owns state that dies when it is replaced; a call still running keeps its copy alive.
        setUiDispatcher([counter](UiJob job) {
            ++*counter;
            job();
        });
        if (i % 2) setUiDispatcher({});
    }
    stop = true;
    poster.join();
    EXPECT_GT(ran.load(), 0);
}

}  // namespace
}  // namespace vel
