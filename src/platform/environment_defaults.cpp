/*
 * Sets the missing variables, runs the callback, then unsets those it added. A variable that
 * exists but is empty counts as set and is left alone.
 */
#include "platform/environment_defaults.h"

#include <cstdlib>

namespace vel::platform {

void withEnvironmentDefaults(const std::vector<std::pair<std::string, std::string>>& defaults,
                             const std::function<void()>& load) {
    std::vector<const std::string*> added;
    for (const auto& [name, value] : defaults) {
        if (std::getenv(name.c_str()) != nullptr) continue;
        if (setenv(name.c_str(), value.c_str(), 0) == 0) added.push_back(&name);
    }
    load();
    for (const std::string* name : added) unsetenv(name->c_str());
}

}  // namespace vel::platform
