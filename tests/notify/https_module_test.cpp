/*
 * Loads the HTTPS module with dlopen, fetches its table of functions through one exported symbol
 * and makes the calls through that table, global set-up first.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/https/https_api.h"

namespace vel::platform {
namespace {

TEST(HttpsModule, LoadsAloneAndServesTheCurlCalls) {
    // RTLD_NOW resolves the module's symbols here, so a missing dependency fails the load and not
    // some later call.
    void* module = dlopen(VEL_HTTPS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* entry = reinterpret_cast<const HttpsApi* (*)()>(dlsym(module, "velmaron_https_api"));
    ASSERT_NE(entry, nullptr);
    const HttpsApi* api = entry();
    api->globalInit();
    // The mixed case is deliberate: the host must come back in lower case, while the user keeps
    // its capital.
    const std::optional<UrlParts> parts = api->parseUrl("https://User@Discord.com:443/api/webhooks/1/x?wait=1#f");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->user, "User");
    EXPECT_EQ(parts->host, "discord.com");
    EXPECT_EQ(parts->port, "443");
    EXPECT_EQ(parts->path, "/api/webhooks/1/x");
    EXPECT_EQ(parts->query, "wait=1");
    EXPECT_EQ(parts->fragment, "f");
    // A refused scheme fails before any network work.
    HttpsRequest request;
    request.url.scheme = "http";
    request.url.host = "discord.com";
    EXPECT_EQ(api->post(request, {}).failure, HttpsOutcome::Failure::Setup);
}

}  // namespace
}  // namespace vel::platform
