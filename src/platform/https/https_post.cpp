/*
 * Routes every HTTPS call through one HttpsApi that is fetched and initialised on first need and
 * then kept for the life of the process. parseUrl, postHttps and httpsUnavailable all go through
 * readyApi, which remembers a failed load with its reason instead of trying again. The test route
 * sits in the same State under its own mutex.
 */
#include "platform/https/https_post.h"

#include <cstdlib>
#include <mutex>

#include "platform/https/https_api.h"

namespace vel::platform {
namespace {

struct State {
    std::once_flag once;
    const HttpsApi* api = nullptr;
    std::string whyNot;
    // Guards route alone; api and whyNot are written inside call_once and only read after it has
    // returned, so they need no lock.
    std::mutex routeMutex;
    HttpsRoute route;
};

State& state() {
    static State s;
    return s;
}

// Loads the implementation and initialises it, once; the first caller pays for it.
const HttpsApi* readyApi(std::string* whyNot) {
    State& s = state();
    std::call_once(s.once, [&s] {
        s.api = httpsApi(&s.whyNot);
        if (s.api != nullptr) s.api->globalInit();
    });
    if (s.api == nullptr && whyNot != nullptr) *whyNot = s.whyNot;
    return s.api;
}

// Returns a copy, so the lock is not held while a request blocks.
HttpsRoute currentRoute() {
    State& s = state();
    std::lock_guard lock(s.routeMutex);
    return s.route;
}

}  // namespace

void initHttps() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* caFile = std::getenv("VELMARON_TEST_CA_FILE");
        const char* connectTo = std::getenv("VELMARON_TEST_CONNECT_TO");
        // With either variable present, a route set before this first call is replaced; with
        // neither it stays.
        if (caFile != nullptr || connectTo != nullptr)
            setHttpsTestRoute(caFile != nullptr ? caFile : "", connectTo != nullptr ? connectTo : "");
    });
    readyApi(nullptr);
}

void setHttpsTestRoute(const std::string& caFile, const std::string& connectTo) {
    State& s = state();
    std::lock_guard lock(s.routeMutex);
    s.route = {caFile, connectTo};
}

std::optional<UrlParts> parseUrl(const std::string& url) {
    const HttpsApi* api = readyApi(nullptr);
    return api != nullptr ? api->parseUrl(url) : std::nullopt;
}

HttpsOutcome postHttps(const HttpsRequest& request) {
    initHttps();  // nothing after the start-up call; keeps programs that skip it working
    std::string whyNot;
    const HttpsApi* api = readyApi(&whyNot);
    if (api == nullptr) {
        HttpsOutcome outcome;
        outcome.failure = HttpsOutcome::Failure::Unavailable;
        outcome.codeText = whyNot;
        return outcome;
    }
    return api->post(request, currentRoute());
}

std::string httpsUnavailable() {
    std::string whyNot;
    if (readyApi(&whyNot) != nullptr) return {};
    // An empty reason would read as "HTTPS can be used", hence the fallback text.
    return whyNot.empty() ? "no reason given" : whyNot;
}

}  // namespace vel::platform
