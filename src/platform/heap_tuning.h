#pragma once

namespace vel::platform {

// Screen searches allocate and release buffers of several megabytes each time (pictures, transforms, score
// maps). By default the C library maps every such buffer from the system and unmaps it on release, so each
// search pays a page fault for every page it touches again; on a full-HD grey search that was three
// quarters of the time. Kept in the heap, the buffers are reused from one search to the next: blocks up to
// 32 MiB come from the heap, and up to 64 MiB of free heap is kept. Call once, early, from main.
void keepLargeBuffersInHeap();

}  // namespace vel::platform
