#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "input/playback_backend.h"
#include "macro/key_repeat_settings.h"

namespace vel::input {

// Carries every key event of the macro to the backend on one thread and repeats the keys the macro holds,
// like a physical keyboard: after the configured delay, at the configured rate with optional jitter.
// Threads: the Player's worker (keyEvent, clear), the main thread (configure, setPaused, construction and
// destruction) and the repeat thread itself. The backend is always called with the mutex released.
class KeyRepeater {
public:
    KeyRepeater() = default;
    // Stops and joins the thread; a keyEvent waiting for it returns at once. Keys the backend holds stay
    // held: the Player releases them through the backend. Must not run on the repeat thread.
    ~KeyRepeater();
    KeyRepeater(const KeyRepeater&) = delete;
    KeyRepeater& operator=(const KeyRepeater&) = delete;

    void setBackend(IPlaybackBackend* backend);
    // Starts the repeat thread once; throws std::system_error when no thread can be made.
    void start();
    // Takes all four settings; disabling forgets every held key. Does not wake the thread.
    void configure(const KeyRepeatSettings& settings);
    // No repeats while paused; resuming re-arms every held key to the full delay.
    void setPaused(bool paused);
    // One macro key event. While the thread runs it sends the event and this call waits for that (at most
    // 2 s); before start the event goes to the backend on the caller's thread. Usage 0 is ignored.
    void keyEvent(uint16_t usage, bool down);
    // Forgets every held key (end of a run).
    void clear();

private:
    struct Pending {
        uint16_t usage = 0;
        bool down = false;
        bool present = false;
        uint64_t sequence = 0;
    };

    void threadMain();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::thread thread_;
    bool running_ = false;
    bool paused_ = false;
    Pending pending_;
    uint64_t handedOver_ = 0;  // sequence of the last event put in the slot
    uint64_t sent_ = 0;        // sequence of the last event the thread has sent
    IPlaybackBackend* backend_ = nullptr;
    KeyRepeatSettings settings_;
    std::map<uint16_t, int64_t> heldKeys_;  // usage -> steady-clock ns of its next repeat
};

}  // namespace vel::input
