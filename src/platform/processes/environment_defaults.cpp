#include "platform/processes/environment_defaults.h"

#include <cstdlib>

namespace vel::platform {

namespace {

std::vector<std::string>& added() {
    static std::vector<std::string> names;
    return names;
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
