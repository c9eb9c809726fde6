#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/run_indexes.h"
#include "macro/recorded_event.h"

namespace vel {

// Everything one run keeps on the worker's stack; nothing of it outlives the run.
struct RunState {
    const std::vector<RecordedEvent>& steps() const { return recording->events; }

    // The run's own snapshot: nobody changes it while the run lasts, so it is shared rather than copied.
    std::shared_ptr<const Recording> recording;
    int repeat = 1;       // below 1: until stopped
    double speed = 1.0;   // always positive
    int64_t timelineDeadlineNs = 0;
    RunIndexes indexes;
    std::unordered_map<int, bool> chainFlags;     // if-kind start -> some block of its chain was entered
    std::unordered_map<int, int> repeatCounters;  // repeat start -> passes of the body still to run
    // Jumps, loop-backs, breaks and continues since the last step that did outside work (input, waits,
    // screen looks). The guard is there to catch a macro spinning without progress, so a long but healthy
    // "until stopped" run never trips it.
    int64_t jumpCount = 0;
    int cursor = 0;  // index of the step being executed; a jump sets it to the target minus one
    // Set by a waiting step that gave up without finding; cleared before every waiting step.
    bool notFound = false;
    // Filled by the wait-any step when the crop it found has a paired label.
    std::string labelToJump;
    // What a waiting step looked for, for the log line of a not-found jump; the colour steps fill it (the
    // image and wait-any steps are described from their own fields).
    std::string searchedThing;
};

}  // namespace vel
