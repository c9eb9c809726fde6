#include "ocr/engine_start_gate.h"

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

void awaitEngineStart() {
    std::unique_lock lock(gate().mutex);
    gate().opened.wait(lock, [] { return !gate().held; });
}

}  // namespace vel::ocr
