#pragma once

#include <functional>

namespace vel::ocr {

// A read of a full screen leaves a few hundred megabytes of freed buffers in the C library's heaps, which keep
// them; a macro that reads the screen once would hold them for hours. Once no read has run for a second, a
// thread of its own hands the free memory back to the system. Reads closer together than that keep their
// buffers warm, and the release never runs while a read is under way: a read that starts during one waits
// for the piece under way (one engine's step, or handing the heap back) and the rest is left for later.
//
// Held for the length of one read, on any thread; constructed before the read takes an engine's lock, since
// a release step takes that lock too.
class HeapReleaseAfterRead {
public:
    HeapReleaseAfterRead();
    ~HeapReleaseAfterRead();
    HeapReleaseAfterRead(const HeapReleaseAfterRead&) = delete;
    HeapReleaseAfterRead& operator=(const HeapReleaseAfterRead&) = delete;
};

// Adds a step that the releasing thread runs, in the order added, before it hands the heap back: an engine
// lets go of buffers it keeps between reads. Steps are kept for the life of the process.
void addHeapReleaseStep(std::function<void()> step);

// How many releases have run to their end, every step and the heap handed back: a sign for those who wait for
// one (the tests) or count them.
unsigned long heapReleasesDone();

}  // namespace vel::ocr
