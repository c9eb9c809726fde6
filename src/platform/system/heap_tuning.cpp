#include "platform/system/heap_tuning.h"

#include <malloc.h>

namespace vel::platform {

void keepLargeBuffersInHeap() {
    // 32 MiB is the largest threshold the C library accepts on 64-bit systems.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void returnFreeHeapToSystem() { malloc_trim(0); }

}  // namespace vel::platform
