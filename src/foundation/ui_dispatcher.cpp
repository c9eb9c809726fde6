#include "foundation/ui_dispatcher.h"

#include <mutex>
#include <utility>

namespace vel {
namespace {

struct DispatcherSlot {
    std::mutex mutex;
    UiDispatcher dispatcher;
};

DispatcherSlot& slot() {
    static DispatcherSlot instance;
    return instance;
}

}  // namespace

void setUiDispatcher(UiDispatcher dispatcher) {
    DispatcherSlot& s = slot();
    {
        std::lock_guard lock(s.mutex);
        s.dispatcher.swap(dispatcher);
    }
    // The old dispatcher is destroyed here, outside the lock: whatever it captured may post or log on its way out.
}

void runOnUiThread(UiJob job) {
    if (!job) return;
    UiDispatcher dispatcher;
    {
        DispatcherSlot& s = slot();
        std::lock_guard lock(s.mutex);
        dispatcher = s.dispatcher;
    }
    if (dispatcher) {
        dispatcher(std::move(job));
    } else {
        job();
    }
}

}  // namespace vel
