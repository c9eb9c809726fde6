#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vel::platform {
namespace {

TEST(TerminationWatcher, SignalsReachTheCallbackOnItsThreadAndHandlersComeBack) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> signals;
    std::thread::id callbackThread;
    {
        TerminationWatcher watcher;
        std::string error;
        ASSERT_TRUE(watcher.start(
            [&](int signal) {
                std::lock_guard lock(mutex);
                signals.push_back(signal);
                callbackThread = std::this_thread::get_id();
                arrived.notify_all();
            },
            error))
            << error;
        raise(SIGTERM);
        raise(SIGINT);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(2), [&] { return signals.size() == 2; }));
        EXPECT_EQ(signals, (std::vector<int>{SIGTERM, SIGINT}));
        EXPECT_NE(callbackThread, std::this_thread::get_id());
    }
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace vel::platform
