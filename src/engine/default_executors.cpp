// The dispatch table: one executor per step kind, added by the file of its family. Steps without an
// entry (comment, marker, and kinds whose executors are not part of this build) do nothing.
#include "engine/command_steps.h"
#include "engine/dialog_steps.h"
#include "engine/executor_services.h"
#include "engine/flow_steps.h"
#include "engine/keyboard_steps.h"
#include "engine/mouse_steps.h"
#include "engine/step_executor.h"
#include "engine/system_launcher.h"
#include "engine/timeline_steps.h"
#include "engine/variable_steps.h"

namespace vel {

ExecutorTable defaultExecutors() { return defaultExecutors(ExecutorServices{}); }

ExecutorTable defaultExecutors(const ExecutorServices& services) {
    static NoLauncher noLauncher;
    ExecutorTable table;
    addFlowExecutors(table);
    addTimelineExecutors(table);
    addVariableExecutors(table);
    addMouseExecutors(table);
    addKeyboardExecutors(table);
    addCommandExecutors(table, services.launcher != nullptr ? services.launcher : &noLauncher);
    addDialogExecutors(table);
    return table;
}

}  // namespace vel
