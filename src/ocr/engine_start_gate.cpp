/*
 * Holds back threads with one process-wide flag, guarded by a mutex and paired with a condition
 * variable that wakes the waiters. The flag is not a count, so one release opens the gate however
 * many holds preceded it.
 */
#include "ocr/engine_start_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vel::ocr {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool held = false;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

}  // namespace

void holdReadsForEngineStart() {
    std::lock_guard lock(gate().mutex);
    gate().held = true;
}

void releaseReadsAfterEngineStart() {
    {
        std::lock_guard lock(gate().mutex);
        gate().held = false;
    }
    gate().opened.notify_all();
}

bool awaitEngineStart(const std::atomic<bool>* keepWaiting) {
    std::unique_lock lock(gate().mutex);
    if (keepWaiting == nullptr) {
        gate().opened.wait(lock, [] { return !gate().held; });
        return true;
    }
    // Nothing wakes this wait when the flag is cleared, so it looks again every few milliseconds.
    while (gate().held) {
        // Looked at only while the gate is held: an open gate gives true even if the flag is
        // cleared.
        if (!keepWaiting->load()) return false;
        gate().opened.wait_for(lock, std::chrono::milliseconds(4));
    }
    return true;
}

}  // namespace vel::ocr
