#pragma once

#include "engine/step_executor.h"

namespace vel {

// The read-text step. Text recognition is not part of this build, so the step checks its variable and then
// fails the run with the engine's "not available" message instead of silently reading nothing.
void addReadTextExecutor(ExecutorTable& table);

}  // namespace vel
