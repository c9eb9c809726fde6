/*
 * Posts request bodies to Telegram and to webhooks over HTTPS and puts failures into words. Both
 * post functions build a request with postRequest, pass it to platform::postHttps and judge the
 * outcome in two stages: first whether an answer came at all, then whether its status is 2xx. The
 * error text is written only when they return false, so a caller must not read it after a success.
 * No state is kept here between calls.
 */
#include "notify/https_posting.h"

#include "foundation/text.h"
#include "notify/service_explanation.h"

namespace vel::notify {
namespace {

platform::HttpsRequest postRequest(platform::UrlParts url, const std::string& contentType, const Bytes& body) {
    platform::HttpsRequest request;
    request.url = std::move(url);
    request.contentType = contentType;
    request.userAgent = kUserAgent;
    request.body = body;
    // The time allowed grows with the body, so a large picture on a slow line is not cut off by a
    // limit meant for short texts.
    const PostTimeouts timeouts = postTimeouts(body.size());
    request.connectTimeoutMs = 5000 + 5000;  // name resolution and connection
    request.sendTimeoutMs = timeouts.sendMs;
    request.receiveTimeoutMs = timeouts.receiveMs;
    return request;
}

// Why the request did not get an answer: the library's own account when it gave one (it says which check of
// the certificate failed), else the text of its error code.
std::string outcomeError(const platform::HttpsOutcome& outcome, std::string_view service) {
    using Failure = platform::HttpsOutcome::Failure;
    // Unavailable is worded without a curl error number; the other three name the step at which
    // the request stopped.
    switch (outcome.failure) {
        case Failure::Unavailable: return "HTTPS is unavailable (" + outcome.codeText + ")";
        case Failure::Setup: return curlError(std::string(service) + " request set-up", outcome);
        case Failure::Transfer: return curlError(std::string(service) + " request", outcome);
        case Failure::StatusQuery: return curlError(std::string(service) + " status query", outcome);
        case Failure::None: break;
    }
    // Reached only for an outcome without failure; both callers test for that before they ask for
    // a text.
    return {};
}

// A status outside 2xx, worded alike for both services: what it means for the message, the status, and the
// service's own explanation when its answer gave one.
std::string statusError(std::string_view service, std::string_view credential, long status,
                        const std::string& explanation) {
    // For status 404 and the explanation "Unknown Webhook" this gives "HTTP 404: Unknown Webhook";
    // without an explanation only "HTTP 404" remains.
    const std::string code = "HTTP " + decimalText(status) + (explanation.empty() ? "" : ": " + explanation);
    if (status == 401 || status == 403)
        return std::string(service) + " refused the " + std::string(credential) + " (" + code + ")";
    if (status == 429) return std::string(service) + " is rate limiting the messages (" + code + ")";
    return std::string(service) + " returned " + code;
}

// A redirect (3xx) counts as a failure, since the message was not accepted at this address.
bool isSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

void initHttps() { platform::initHttps(); }

bool isBotTokenWellFormed(std::string_view token) {
    // An empty token would pass the loop below and leave a path with nothing after "/bot".
    if (token.empty()) return false;
    for (const char c : token)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != ':' && c != '_' && c != '-') return false;
    return true;
}

std::string curlError(std::string_view step, const platform::HttpsOutcome& outcome) {
    // The detail is preferred because it is more specific than the general text for the code,
    // which is used only when the detail is empty.
    return std::string(step) + " failed: " + (outcome.detail.empty() ? outcome.codeText : outcome.detail) +
           " (curl error " + decimalText(outcome.code) + ")";
}

bool telegramPost(const std::string& botToken, const std::string& method, const std::string& contentType,
                  const Bytes& body, std::string& error) {
    // The token becomes part of the path: anything else than its own alphabet could change the request.
    if (!isBotTokenWellFormed(botToken)) {
        // The text describes the problem without quoting the token, because it goes on to the log.
        error = "the bot token holds characters that no Telegram token has; nothing was sent";
        return false;
    }
    // The parts are filled in directly, with no URL parsing. Token "12:ab" and method
    // "sendMessage" give the path "/bot12:ab/sendMessage", which is why the token had to be
    // checked first.
    platform::UrlParts url;
    url.scheme = "https";
    url.host = kTelegramHost;
    url.path = "/bot" + botToken + "/" + method;
    const platform::HttpsOutcome outcome = platform::postHttps(postRequest(std::move(url), contentType, body));
    // The status means something only when an answer came, so the failure is tested before it.
    if (outcome.failure != platform::HttpsOutcome::Failure::None) {
        error = outcomeError(outcome, "Telegram");
        return false;
    }
    if (isSuccess(outcome.status)) return true;
    // The service's answer may repeat parts of the request, so the forms of the token go along as
    // secrets to be kept out of the quoted explanation.
    error = statusError("Telegram", "bot token", outcome.status,
                        serviceExplanation(outcome.answer, "description", botTokenSecrets(botToken)));
    return false;
}

bool webhookPost(const platform::UrlParts& url, const std::string& contentType, const Bytes& body,
                 std::string_view service, std::string& error) {
    // Only the scheme is tested here; whether the host belongs to the service is for the caller to
    // settle beforehand.
    if (url.scheme != "https") {
        error = "the webhook URL must start with https://";
        return false;
    }
    const platform::HttpsOutcome outcome = platform::postHttps(postRequest(url, contentType, body));
    if (outcome.failure != platform::HttpsOutcome::Failure::None) {
        error = outcomeError(outcome, service);
        return false;
    }
    if (isSuccess(outcome.status)) return true;
    // A webhook's path is its credential, so the secrets are derived from the address itself.
    error = statusError(service, "webhook", outcome.status,
                        serviceExplanation(outcome.answer, "message", webhookSecrets(url)));
    return false;
}

}  // namespace vel::notify
