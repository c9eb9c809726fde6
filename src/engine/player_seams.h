#pragma once

#include <cstdint>

namespace vel {

// Key events of a run. The Player routes every key step through one of these so that macro key events and
// auto-repeats reach the backend in one order; the real one serialises them on the key-repeat thread.
// Called from the worker (keyEvent, clear) and from the application thread (setPaused).
class IKeyEvents {
public:
    virtual ~IKeyEvents() = default;
    virtual void keyEvent(uint16_t usage, bool down) = 0;
    // Forgets every key held for auto-repeat; called at the end of every run.
    virtual void clear() = 0;
    virtual void setPaused(bool paused) = 0;
};

// Dialogs that the worker shows (message and confirmation boxes). `dismissWorkerDialogs` is called by
// `start`/`stop` on the controlling thread, about every 4 ms while they wait for a worker to end: an open
// message box must close and an open confirmation box must answer No, or the worker would never return.
class IDialogService {
public:
    virtual ~IDialogService() = default;
    virtual void dismissWorkerDialogs(uint32_t workerThreadId) = 0;
};

}  // namespace vel
