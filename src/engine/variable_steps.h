#pragma once

#include "engine/step_executor.h"

namespace vel {

// setvar.
void addVariableExecutors(ExecutorTable& table);

}  // namespace vel
