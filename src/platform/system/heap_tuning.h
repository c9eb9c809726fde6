#pragma once

namespace vel::platform {

// Screen searches allocate and release buffers of several megabytes each time (pictures, transforms, score
// maps). By default the C library maps every such buffer from the system and unmaps it on release, so each
// search pays a page fault for every page it touches again; on a full-HD grey search that was three
// quarters of the time. Kept in the heap, the buffers are reused from one search to the next: blocks up to
// 32 MiB come from the heap, and up to 64 MiB of free heap is kept. Call once, early, from main.
void keepLargeBuffersInHeap();

// Hands the free memory of every heap of the process back to the system, wherever it lies (the threshold above
// holds nothing back here). Takes each heap's lock in turn; the next use of that memory pays a page fault per
// page, so callers do it once the buffers are no longer in steady use.
void returnFreeHeapToSystem();

}  // namespace vel::platform
