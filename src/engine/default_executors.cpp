// The dispatch table: one executor per step kind, added by the file of its family. Steps without an
// entry (comment, marker) do nothing.
#include "engine/ask_ai_step.h"
#include "engine/color_steps.h"
#include "engine/command_steps.h"
#include "engine/dialog_steps.h"
#include "engine/executor_services.h"
#include "engine/flow_steps.h"
#include "engine/image_steps.h"
#include "engine/keyboard_steps.h"
#include "engine/mouse_steps.h"
#include "engine/read_text_step.h"
#include "engine/step_executor.h"
#include "engine/system_launcher.h"
#include "engine/timeline_steps.h"
#include "engine/variable_steps.h"
#include "engine/wait_any_step.h"

namespace vel {

// Builds the dispatch table by letting each step family add its entries to one local table, which
// is returned by value. The form without arguments passes an empty ExecutorServices, so it takes
// the same path with the fallbacks in place of the application's services.
ExecutorTable defaultExecutors() { return defaultExecutors(ExecutorServices{}); }

ExecutorTable defaultExecutors(const ExecutorServices& services) {
    // Static because the command executors keep this pointer in the lambdas they store in the
    // table: it has to outlive the returned table, and an ordinary local would leave them with a
    // dangling pointer.
    static NoLauncher noLauncher;
    ExecutorTable table;
    addFlowExecutors(table);
    addTimelineExecutors(table);
    addVariableExecutors(table);
    addMouseExecutors(table);
    addKeyboardExecutors(table);
    addCommandExecutors(table, services.launcher != nullptr ? services.launcher : &noLauncher);
    addDialogExecutors(table);
    IScreenSource& screen = services.screen != nullptr ? *services.screen : systemScreen();
    addImageExecutors(table, screen);
    addColorExecutors(table, screen);
    addWaitAnyExecutor(table, screen);
    addAskAiExecutor(table, screen);
    addReadTextExecutor(table, screen);
    return table;
}

}  // namespace vel
