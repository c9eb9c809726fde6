/*
 * Sends the macro's key events and the repeats of held keys to the backend from one thread.
 * keyEvent puts an event in the single slot pending_, wakes threadMain and waits until sent_
 * reaches the event's number. Between events the thread takes the earliest entry of heldKeys_,
 * moves its due time on and sends another press. Because one thread sends both, a release cannot
 * overtake a repeat already on its way.
 */
#include "input/key_repeater.h"

#include <chrono>

#include "foundation/random.h"
#include "foundation/timing.h"
#include "input/repeat_schedule.h"
#include "platform/system/thread_priority.h"

namespace vel::input {

namespace {

constexpr auto kHandOverTimeout = std::chrono::milliseconds(2000);

std::chrono::steady_clock::time_point steadyTimePoint(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

KeyRepeater::~KeyRepeater() {
    // The thread is taken out under the lock but joined after it, since threadMain needs the mutex
    // to see running_ cleared and leave.
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        heldKeys_.clear();
        pending_ = {};
        running_ = false;
        paused_ = false;
        thread.swap(thread_);
    }
    wake_.notify_all();
    done_.notify_all();
    if (thread.joinable()) thread.join();
}

void KeyRepeater::setBackend(IPlaybackBackend* backend) {
    std::lock_guard lock(mutex_);
    backend_ = backend;
}

void KeyRepeater::start() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    // Made before running_ is set: if this throws, running_ stays false and keyEvent goes on
    // sending directly.
    thread_ = std::thread(&KeyRepeater::threadMain, this);
    running_ = true;
}

void KeyRepeater::configure(const KeyRepeatSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    if (!settings_.enabled) heldKeys_.clear();
}

void KeyRepeater::setPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        if (paused_ == paused) return;
        paused_ = paused;
        if (!paused) {
            int64_t dueNs = firstRepeatDueNs(steadyNowNs(), settings_.delayMs);
            for (auto& [usage, due] : heldKeys_) due = dueNs;
        }
    }
    wake_.notify_all();
}

void KeyRepeater::keyEvent(uint16_t usage, bool down) {
    if (usage == 0) return;
    std::unique_lock lock(mutex_);
    if (!down)
        heldKeys_.erase(usage);
    else if (settings_.enabled && !paused_)
        heldKeys_[usage] = firstRepeatDueNs(steadyNowNs(), settings_.delayMs);
    if (running_) {
        uint64_t sequence = ++handedOver_;
        pending_ = Pending{usage, down, true, sequence};
        wake_.notify_all();
        // The caller of event 5 leaves once sent_ is 5 or more; the destructor frees it by
        // clearing running_.
        done_.wait_for(lock, kHandOverTimeout, [&] { return sent_ >= sequence || !running_; });
        return;
    }
    IPlaybackBackend* backend = backend_;
    lock.unlock();
    if (backend != nullptr) backend->key(usage, down);
}

void KeyRepeater::clear() {
    {
        std::lock_guard lock(mutex_);
        heldKeys_.clear();
    }
    wake_.notify_all();
}

void KeyRepeater::threadMain() {
    platform::raiseCurrentThreadPriority();  // not permitted is fine: repeats are only a little less even
    std::unique_lock lock(mutex_);
    while (running_) {
        if (pending_.present) {
            Pending event = pending_;
            pending_ = {};
            IPlaybackBackend* backend = backend_;
            lock.unlock();
            if (backend != nullptr) backend->key(event.usage, event.down);
            lock.lock();
            sent_ = std::max(sent_, event.sequence);
            done_.notify_all();
            continue;
        }
        if (paused_ || !settings_.enabled || heldKeys_.empty()) {
            // No predicate is needed: whatever ends the wait, the loop checks the slot, the pause
            // and the held keys anew.
            wake_.wait(lock);
            continue;
        }
        // The key due first; on equal due times the smaller usage (the map is in usage order).
        auto next = heldKeys_.begin();
        for (auto it = heldKeys_.begin(); it != heldKeys_.end(); ++it)
            if (it->second < next->second) next = it;
        int64_t nowNs = steadyNowNs();
        if (next->second > nowNs) {
            wake_.wait_until(lock, steadyTimePoint(next->second));
            continue;
        }
        double jitterMs = settings_.jitterMs > 0 ? randomUniform(-settings_.jitterMs, settings_.jitterMs) : 0.0;
        // Stored before the mutex is released, because the entry may be erased during the send and
        // the iterator must not be used after that. At rate 20 with a jitter of 3 ms, a key due at
        // 1000 ms is next due at 1053 ms, if that is still ahead.
        next->second = nextRepeatDueNs(next->second, nowNs, settings_.rate, jitterMs);
        uint16_t usage = next->first;
        IPlaybackBackend* backend = backend_;
        lock.unlock();
        if (backend != nullptr) backend->key(usage, true);
        lock.lock();
    }
}

}  // namespace vel::input
