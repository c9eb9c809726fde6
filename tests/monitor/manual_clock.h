#pragma once

// A steady clock that moves only when the test moves it, for code that runs on threads of its own. Threads
// sleep on it; the test moves time forward from one wake-up to the next and waits, at each, until every
// thread is asleep again with its deadline ahead: between two moves nothing else happens.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace vel::test {

class ManualClock {
public:
    static constexpr int64_t kNsPerMs = 1'000'000;

    // `threads`: how many threads sleep on the clock when all is quiet.
    explicit ManualClock(int threads, int64_t startNs = 1'000'000 * kNsPerMs) : threads_(threads), now_(startNs) {}

    int64_t now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // As vel::sleepUntil, on this clock.
    bool sleepUntil(int64_t deadlineNs, const std::atomic<bool>& keepGoing) {
        std::unique_lock lock(mutex_);
        const uint64_t id = nextSleeper_++;
        sleepers_[id] = deadlineNs;
        changed_.notify_all();
        // The keep-going flag is not waitable: look at it every millisecond of real time.
        while (keepGoing.load() && now_ < deadlineNs) changed_.wait_for(lock, std::chrono::milliseconds(1));
        sleepers_.erase(id);
        changed_.notify_all();
        return keepGoing.load();
    }

    // Moves time `ms` forward, stopping at every deadline on the way until the threads are quiet again.
    // False when they did not settle within a few seconds of real time.
    bool advanceMs(int64_t ms) {
        std::unique_lock lock(mutex_);
        const int64_t target = now_ + ms * kNsPerMs;
        while (true) {
            if (!settle(lock)) return false;
            const int64_t next = earliestDeadline();
            now_ = std::min(next, target);
            changed_.notify_all();
            if (next > target) break;
        }
        return settle(lock);
    }

    // Waits until the threads are quiet at the present time.
    bool settle() {
        std::unique_lock lock(mutex_);
        return settle(lock);
    }

    // How far ahead each sleeping thread's deadline lies, in milliseconds, smallest first.
    std::vector<int64_t> pendingMs() const {
        std::lock_guard lock(mutex_);
        std::vector<int64_t> pending;
        for (const auto& [id, deadline] : sleepers_) pending.push_back((deadline - now_) / kNsPerMs);
        std::sort(pending.begin(), pending.end());
        return pending;
    }

private:
    bool quiet() const {
        return static_cast<int>(sleepers_.size()) == threads_ &&
               std::all_of(sleepers_.begin(), sleepers_.end(), [&](const auto& entry) { return entry.second > now_; });
    }
    bool settle(std::unique_lock<std::mutex>& lock) {
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return quiet(); });
    }
    int64_t earliestDeadline() const {
        int64_t earliest = INT64_MAX;
        for (const auto& [id, deadline] : sleepers_) earliest = std::min(earliest, deadline);
        return earliest;
    }

    const int threads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_;
    uint64_t nextSleeper_ = 0;
    std::map<uint64_t, int64_t> sleepers_;
};

}  // namespace vel::test
