#pragma once

#include <optional>
#include <string>

#include "platform/https/https_post.h"

namespace vel::platform {

// Where requests go besides their URL: the test route of initHttps, or nothing.
struct HttpsRoute {
    std::string caFile;
    std::string connectTo;
};

// The HTTPS implementation behind https_post.h. The curl one pulls in libcurl and some thirty libraries behind it,
// so the player carries it as a module in its own file and loads it only when a macro sends a message; tests and
// tools link it directly. Every function may be called from any thread; globalInit once before the others.
struct HttpsApi {
    void (*globalInit)();
    std::optional<UrlParts> (*parseUrl)(const std::string& url);
    HttpsOutcome (*post)(const HttpsRequest& request, const HttpsRoute& route);
};

// The curl implementation.
const HttpsApi& curlHttpsApi();

// The implementation in use, or null with the reason. The default links curl in; a program that defines its own
// in one of its object files (the player loads the module) never pulls curl in.
const HttpsApi* httpsApi(std::string* whyNot);

}  // namespace vel::platform
