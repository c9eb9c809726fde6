/*
 * Raises four termination signals in its own process while a watcher runs, and checks that the
 * callback gets them in order on another thread. The handlers are recorded before the watcher
 * starts and compared after it is destroyed.
 */
#include "platform/processes/termination_signals.h"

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
    const std::vector<int> sent{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    std::vector<void (*)(int)> handlersBefore;
    for (int signal : sent) {
        struct sigaction before {};
        // A null new action makes sigaction only report the current handler.
        sigaction(signal, nullptr, &before);
        handlersBefore.push_back(before.sa_handler);
    }
    {
        // The inner block destroys the watcher before the handlers are compared, while the mutex,
        // condition variable and vector its callback uses still exist.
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
        // The terminal closing and its quit key end a run like Ctrl+C and a polite kill.
        for (int signal : sent) raise(signal);
        // Declared after the watcher, this lock is released before the watcher's destructor runs,
        // so a callback waiting for the mutex can finish.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(2), [&] { return signals.size() == sent.size(); }));
        EXPECT_EQ(signals, sent);
        EXPECT_NE(callbackThread, std::this_thread::get_id());
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        struct sigaction current {};
        sigaction(sent[i], nullptr, &current);
        EXPECT_EQ(current.sa_handler, handlersBefore[i]) << "signal " << sent[i];
    }
}

}  // namespace
}  // namespace vel::platform
