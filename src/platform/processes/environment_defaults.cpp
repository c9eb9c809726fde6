#include "platform/processes/environment_defaults.h"

#include <cstdlib>

namespace vel::platform {

namespace {

// Never destroyed: a thread still starting a child as the process exits (the desktop guardian's keeper) reads
// it after the exit handlers have run.
std::vector<std::string>& added() {
    static auto* names = new std::vector<std::string>();
    return *names;
}

}  // namespace

void setEnvironmentDefaults(const std::vector<std::pair<std::string, std::string>>& defaults) {
    for (const auto& [name, value] : defaults) {
        if (std::getenv(name.c_str()) != nullptr) continue;
        if (setenv(name.c_str(), value.c_str(), 0) == 0) added().push_back(name);
    }
}

const std::vector<std::string>& environmentDefaultsAdded() { return added(); }

}  // namespace vel::platform
