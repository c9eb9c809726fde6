#include "platform/system/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace vel::platform {

bool raiseCurrentThreadPriority() {
    // On Linux the nice value belongs to the thread, addressed by its thread id.
    constexpr int kAboveNormalNice = -5;
    id_t thread = static_cast<id_t>(gettid());
    return setpriority(PRIO_PROCESS, thread, kAboveNormalNice) == 0;
}

}  // namespace vel::platform
