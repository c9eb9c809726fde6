// The one place that speaks libcurl.
#include <curl/curl.h>

#include "platform/https/https_api.h"
#include "platform/system/steady_now.h"

#include <algorithm>
#include <memory>

namespace vel::platform {
namespace {

void lowerAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ListHandle = std::unique_ptr<curl_slist, ListDeleter>;

// The part, or an empty text when the URL has none.
std::string urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string text(value);
    curl_free(value);
    return text;
}

bool appendList(ListHandle& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
}

// The send and receive time-outs: curl itself only knows a connect time-out and a total. curl calls the progress
// function at least once a second while it waits, so a phase may end up to about a second late; the total, set
// to the sum of the three, is exact.
struct Phases {
    CURL* easy = nullptr;
    std::int64_t startNs = 0;
    std::int64_t phaseStartNs = 0;  // 0 until the TLS handshake is done
    bool sent = false;
    curl_off_t bodySize = 0;
    std::int64_t sendLimitNs = 0;
    std::int64_t receiveLimitNs = 0;
    bool timedOut = false;
};

int watchPhases(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& phases = *static_cast<Phases*>(data);
    const std::int64_t now = steadyNowNs();
    if (phases.phaseStartNs == 0) {
        curl_off_t connectedUs = 0;
        if (curl_easy_getinfo(phases.easy, CURLINFO_APPCONNECT_TIME_T, &connectedUs) != CURLE_OK || connectedUs <= 0)
            return 0;  // the connect time-out covers this phase
        phases.phaseStartNs = phases.startNs + connectedUs * 1000;
    }
    if (!phases.sent) {
        if (uploaded >= phases.bodySize || downloaded > 0) {
            phases.sent = true;
            phases.phaseStartNs = now;
        } else if (now - phases.phaseStartNs > phases.sendLimitNs) {
            phases.timedOut = true;
            return 1;
        }
    }
    if (phases.sent && now - phases.phaseStartNs > phases.receiveLimitNs) {
        phases.timedOut = true;
        return 1;
    }
    return 0;
}

// Keeps the start of the answer, where a service explains an error; the rest is read and dropped.
std::size_t keepAnswerStart(char* data, std::size_t size, std::size_t count, void* kept) {
    auto& answer = *static_cast<std::string*>(kept);
    const std::size_t bytes = size * count;
    if (answer.size() < kKeptAnswerBytes) answer.append(data, std::min(bytes, kKeptAnswerBytes - answer.size()));
    return bytes;
}

HttpsOutcome failed(HttpsOutcome::Failure failure, CURLcode code) {
    HttpsOutcome outcome;
    outcome.failure = failure;
    outcome.code = static_cast<int>(code);
    outcome.codeText = curl_easy_strerror(code);
    return outcome;
}

// curl's own account of a failure, without whatever of the URL may be a secret (a bot token sits in the
// path, a webhook's key in its path or query). Its texts name hosts and ports at most, but that is theirs to
// change, so the parts are taken out wherever they appear.
std::string scrubbedDetail(std::string detail, const UrlParts& url) {
    for (const std::string* secret : {&url.path, &url.query, &url.user}) {
        if (secret->size() < 2) continue;  // "/" alone hides nothing
        for (std::size_t at = detail.find(*secret); at != std::string::npos; at = detail.find(*secret, at + 3))
            detail.replace(at, secret->size(), "...");
    }
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return detail;
}

UrlHandle buildUrl(const UrlParts& parts, CURLUcode& error) {
    UrlHandle url(curl_url());
    if (!url) {
        error = CURLUE_OUT_OF_MEMORY;
        return nullptr;
    }
    const std::pair<CURLUPart, const std::string*> fields[] = {
        {CURLUPART_SCHEME, &parts.scheme}, {CURLUPART_USER, &parts.user},   {CURLUPART_HOST, &parts.host},
        {CURLUPART_PORT, &parts.port},     {CURLUPART_PATH, &parts.path},   {CURLUPART_QUERY, &parts.query},
    };
    for (const auto& [part, value] : fields) {
        if (value->empty()) continue;
        error = curl_url_set(url.get(), part, value->c_str(), 0);
        if (error != CURLUE_OK) return nullptr;
    }
    return url;
}

void curlGlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::optional<UrlParts> curlParseUrl(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    parts.scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    parts.user = urlPart(handle.get(), CURLUPART_USER);
    if (parts.user.empty() && !urlPart(handle.get(), CURLUPART_PASSWORD).empty()) parts.user = ":";
    parts.host = urlPart(handle.get(), CURLUPART_HOST);
    parts.port = urlPart(handle.get(), CURLUPART_PORT);
    parts.path = urlPart(handle.get(), CURLUPART_PATH);
    parts.query = urlPart(handle.get(), CURLUPART_QUERY);
    parts.fragment = urlPart(handle.get(), CURLUPART_FRAGMENT);
    lowerAscii(parts.scheme);
    lowerAscii(parts.host);
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

HttpsOutcome curlPost(const HttpsRequest& request, const HttpsRoute& route) {
    using Failure = HttpsOutcome::Failure;
    if (request.url.scheme != "https") return failed(Failure::Setup, CURLE_UNSUPPORTED_PROTOCOL);

    CURLUcode urlError = CURLUE_OK;
    UrlHandle url = buildUrl(request.url, urlError);
    if (!url) {
        HttpsOutcome outcome = failed(Failure::Setup, CURLE_URL_MALFORMAT);
        outcome.codeText = curl_url_strerror(urlError);
        return outcome;
    }
    EasyHandle easy(curl_easy_init());
    if (!easy) return failed(Failure::Setup, CURLE_FAILED_INIT);

    ListHandle headers;
    if (!appendList(headers, "Content-Type: " + request.contentType) || !appendList(headers, "Expect:"))
        return failed(Failure::Setup, CURLE_OUT_OF_MEMORY);

    ListHandle connectTo;
    for (std::size_t from = 0; from < route.connectTo.size();) {
        std::size_t comma = route.connectTo.find(',', from);
        if (comma == std::string::npos) comma = route.connectTo.size();
        if (comma > from && !appendList(connectTo, route.connectTo.substr(from, comma - from)))
            return failed(Failure::Setup, CURLE_OUT_OF_MEMORY);
        from = comma + 1;
    }

    Phases phases;
    phases.easy = easy.get();
    phases.bodySize = static_cast<curl_off_t>(request.body.size());
    phases.sendLimitNs = std::int64_t{request.sendTimeoutMs} * 1000000;
    phases.receiveLimitNs = std::int64_t{request.receiveTimeoutMs} * 1000000;
    // An empty body still needs a data pointer: without one curl would read the body from standard input.
    static const char kNoBody[] = "";
    const char* body = request.body.empty() ? kNoBody : reinterpret_cast<const char*>(request.body.data());
    const long totalMs = static_cast<long>(request.connectTimeoutMs) + request.sendTimeoutMs + request.receiveTimeoutMs;

    std::string answer;
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    CURLcode set = CURLE_OK;
    auto option = [&](auto name, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(e, name, value);
    };
    option(CURLOPT_CURLU, url.get());
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    option(CURLOPT_FOLLOWLOCATION, 0L);
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_FORBID_REUSE, 1L);
    option(CURLOPT_USERAGENT, request.userAgent.c_str());
    option(CURLOPT_HTTPHEADER, headers.get());
    option(CURLOPT_POST, 1L);
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    option(CURLOPT_POSTFIELDS, body);
    option(CURLOPT_WRITEFUNCTION, &keepAnswerStart);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&answer));
    option(CURLOPT_ERRORBUFFER, errorText);
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    option(CURLOPT_TIMEOUT_MS, totalMs);
    option(CURLOPT_NOPROGRESS, 0L);
    option(CURLOPT_XFERINFOFUNCTION, &watchPhases);
    option(CURLOPT_XFERINFODATA, static_cast<void*>(&phases));
    if (!route.caFile.empty()) {
        option(CURLOPT_CAINFO, route.caFile.c_str());
        option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connectTo) {
        option(CURLOPT_CONNECT_TO, connectTo.get());
        option(CURLOPT_PROXY, "");  // the local server is never behind a proxy
    }
    if (set != CURLE_OK) return failed(Failure::Setup, set);

    phases.startNs = steadyNowNs();
    CURLcode performed = curl_easy_perform(e);
    if (performed != CURLE_OK) {
        // The phase watch aborts through the progress function, whose own text would only say "callback".
        if (phases.timedOut) return failed(Failure::Transfer, CURLE_OPERATION_TIMEDOUT);
        HttpsOutcome outcome = failed(Failure::Transfer, performed);
        outcome.detail = scrubbedDetail(errorText, request.url);
        return outcome;
    }
    long status = 0;
    const CURLcode queried = curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (queried != CURLE_OK) return failed(Failure::StatusQuery, queried);
    HttpsOutcome outcome;
    outcome.status = status;
    outcome.answer = std::move(answer);
    return outcome;
}

}  // namespace

const HttpsApi& curlHttpsApi() {
    static const HttpsApi api{&curlGlobalInit, &curlParseUrl, &curlPost};
    return api;
}

}  // namespace vel::platform
