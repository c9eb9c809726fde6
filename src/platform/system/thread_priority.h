#pragma once

namespace vel::platform {

// Raises the calling thread's scheduling priority a little (a lower nice value) so short timed waits wake
// on time under load. Needs the right to do so (CAP_SYS_NICE or RLIMIT_NICE); false when not permitted,
// which callers treat as normal.
bool raiseCurrentThreadPriority();

}  // namespace vel::platform
