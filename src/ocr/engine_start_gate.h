#pragma once

#include <atomic>

namespace vel::ocr {

// The engines may be started on a thread of their own beside a run's first steps. While that start is
// under way, the reads and the availability questions of the read-text step wait for it here, so they see
// the engine and page mode that the start chose. The starting thread itself asks through engineAvailable,
// which never waits.
void holdReadsForEngineStart();
void releaseReadsAfterEngineStart();
// Returns once no start is under way: true then, or false as soon as `keepWaiting` (when given) is cleared.
bool awaitEngineStart(const std::atomic<bool>* keepWaiting = nullptr);

}  // namespace vel::ocr
