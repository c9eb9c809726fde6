#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vel::platform {

// Some libraries read their settings from the environment once, when they are loaded. Runs `load` with each
// variable of `defaults` set to its value unless the environment already has it (the user's own choice wins),
// then takes out again the ones it set, so that programs the macro starts later do not inherit them.
// The environment is the process's: another thread reading it meanwhile may or may not see the defaults.
void withEnvironmentDefaults(const std::vector<std::pair<std::string, std::string>>& defaults,
                             const std::function<void()>& load);

}  // namespace vel::platform
