#pragma once

#include "engine/step_executor.h"

namespace vel {

// messagebox, confirmbox, notify, logmessage.
void addDialogExecutors(ExecutorTable& table);

}  // namespace vel
