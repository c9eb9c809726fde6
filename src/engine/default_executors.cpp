// The dispatch table: one executor per step kind, added by the file of its family. Steps without an
// entry (comment, marker, and kinds whose executors are not part of this build) do nothing.
#include "engine/flow_steps.h"
#include "engine/step_executor.h"
#include "engine/timeline_steps.h"
#include "engine/variable_steps.h"

namespace vel {

ExecutorTable defaultExecutors() {
    ExecutorTable table;
    addFlowExecutors(table);
    addTimelineExecutors(table);
    addVariableExecutors(table);
    return table;
}

}  // namespace vel
