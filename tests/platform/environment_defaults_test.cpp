#include "platform/environment_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vel::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A default is there while the library loads and gone afterwards; the user's own value is never touched.
TEST(EnvironmentDefaults, SetWhileLoadingOnlyWhereTheUserSetNothing) {
    unsetenv("VEL_TEST_UNSET");
    setenv("VEL_TEST_USERS", "4", 1);
    std::optional<std::string> unsetSeen, usersSeen;
    withEnvironmentDefaults({{"VEL_TEST_UNSET", "1"}, {"VEL_TEST_USERS", "1"}}, [&] {
        unsetSeen = variable("VEL_TEST_UNSET");
        usersSeen = variable("VEL_TEST_USERS");
    });
    EXPECT_EQ(unsetSeen, "1");
    EXPECT_EQ(usersSeen, "4");
    EXPECT_EQ(variable("VEL_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(variable("VEL_TEST_USERS"), "4");
    unsetenv("VEL_TEST_USERS");
}

}  // namespace
}  // namespace vel::platform
