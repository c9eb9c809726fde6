#pragma once

#include <functional>

namespace vel {

// A piece of work for the user-interface thread.
using UiJob = std::function<void()>;

// Hands a job over to the user-interface thread: runs, queues or drops it as the installed toolkit sees fit.
using UiDispatcher = std::function<void(UiJob)>;

// Installs the process-wide dispatcher, replacing the previous one; an empty callable removes it. Any thread,
// also from inside a dispatcher or a job.
void setUiDispatcher(UiDispatcher dispatcher);

// Hands the job to the installed dispatcher, or runs it at once on the calling thread when none is installed
// (the player without a window). An empty job is ignored. The dispatcher or job is called outside the internal
// lock, so either may call back into these functions; a dispatcher removed meanwhile finishes its call on its
// own copy. Any thread.
void runOnUiThread(UiJob job);

}  // namespace vel
