#pragma once

#include "engine/step_executor.h"

namespace vel {

// sleep.
void addTimelineExecutors(ExecutorTable& table);

}  // namespace vel
