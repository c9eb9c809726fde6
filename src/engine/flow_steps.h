#pragma once

#include "engine/step_executor.h"

namespace vel {

// goto, loopstart, loopend, loopbreak, loopcontinue.
void addFlowExecutors(ExecutorTable& table);

}  // namespace vel
