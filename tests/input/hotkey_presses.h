#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/hotkeys.h"

namespace vel::test {

// Counts hot-key callback calls, which arrive on the service's thread, and lets the test wait for them.
struct HotkeyPresses {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    input::HotkeyCallback callback() {
        return [this](input::HotkeyEvent) {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    bool waitFor(int expected) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(2), [&] { return count >= expected; });
    }
    // The count once a press that should not fire has had `settle` to arrive.
    int countAfter(std::chrono::milliseconds settle) {
        std::this_thread::sleep_for(settle);
        std::lock_guard lock(mutex);
        return count;
    }
};

}  // namespace vel::test
