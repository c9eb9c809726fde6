/*
 * Stands in for a real backend in the key repeater tests: the sending thread adds each key call to
 * a list under a mutex, and the test reads that list while sending may still go on.
 */
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "foundation/timing.h"
#include "support/null_playback_backend.h"

namespace vel::test {

// Remembers every key call with its time and thread; everything else succeeds and does nothing.
class RecordingBackend final : public NullPlaybackBackend {
public:
    RecordingBackend() : NullPlaybackBackend({"recording", "Recording", "Remembers key calls.", 0}) {}

    struct KeyCall {
        uint16_t usage;
        bool down;
        int64_t atNs;
        std::thread::id thread;
    };

    std::vector<KeyCall> calls() const {
        // The copy lets a test walk the list without holding up the sender.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count(uint16_t usage, bool down) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const KeyCall& call : calls_) n += call.usage == usage && call.down == down;
        return n;
    }

    input::InputResult key(uint16_t usage, bool down) override {
        std::lock_guard lock(mutex_);
        // The time is taken under the lock, so the list is in time order.
        calls_.push_back({usage, down, steadyNowNs(), std::this_thread::get_id()});
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::vector<KeyCall> calls_;
};

}  // namespace vel::test
