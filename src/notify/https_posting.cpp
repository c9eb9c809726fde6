#include "notify/https_posting.h"

#include "foundation/text.h"

namespace vel::notify {
namespace {

platform::HttpsRequest postRequest(platform::UrlParts url, const std::string& contentType, const Bytes& body) {
    platform::HttpsRequest request;
    request.url = std::move(url);
    request.contentType = contentType;
    request.userAgent = kUserAgent;
    request.body = body;
    const PostTimeouts timeouts = postTimeouts(body.size());
    request.connectTimeoutMs = 5000 + 5000;  // name resolution and connection
    request.sendTimeoutMs = timeouts.sendMs;
    request.receiveTimeoutMs = timeouts.receiveMs;
    return request;
}

// The step that failed: the set-up, the exchange (named by the caller) or reading the status.
std::string outcomeError(const platform::HttpsOutcome& outcome, std::string_view exchangeStep,
                         std::string_view statusStep) {
    using Failure = platform::HttpsOutcome::Failure;
    switch (outcome.failure) {
        case Failure::Setup: return curlError("HTTPS set-up", outcome);
        case Failure::Transfer: return curlError(exchangeStep, outcome);
        case Failure::StatusQuery: return curlError(statusStep, outcome);
        case Failure::None: break;
    }
    return {};
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

void initHttps() { platform::initHttps(); }

bool isBotTokenWellFormed(std::string_view token) {
    if (token.empty()) return false;
    for (const char c : token)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != ':' && c != '_' && c != '-') return false;
    return true;
}

std::string curlError(std::string_view step, const platform::HttpsOutcome& outcome) {
    return std::string(step) + " failed with curl error " + decimalText(outcome.code) + " (" + outcome.codeText +
           ")";
}

bool telegramPost(const std::string& botToken, const std::string& method, const std::string& contentType,
                  const Bytes& body, std::string& error) {
    // The token becomes part of the path: anything else than its own alphabet could change the request.
    if (!isBotTokenWellFormed(botToken)) {
        error = "the bot token holds characters that no Telegram token has; nothing was sent";
        return false;
    }
    platform::UrlParts url;
    url.scheme = "https";
    url.host = kTelegramHost;
    url.path = "/bot" + botToken + "/" + method;
    const platform::HttpsOutcome outcome = platform::postHttps(postRequest(std::move(url), contentType, body));
    if (outcome.failure != platform::HttpsOutcome::Failure::None) {
        error = outcomeError(outcome, "Telegram request", "Telegram status query");
        return false;
    }
    if (isSuccess(outcome.status)) return true;
    error = "Telegram returned HTTP " + decimalText(outcome.status);
    return false;
}

bool webhookPost(const platform::UrlParts& url, const std::string& contentType, const Bytes& body,
                 std::string_view label, std::string& error) {
    if (url.scheme != "https") {
        error = "the webhook URL must start with https://";
        return false;
    }
    const platform::HttpsOutcome outcome = platform::postHttps(postRequest(url, contentType, body));
    if (outcome.failure != platform::HttpsOutcome::Failure::None) {
        error = outcomeError(outcome, label, "status query");
        return false;
    }
    if (isSuccess(outcome.status)) return true;
    if (outcome.status == 429)
        error = std::string(label) + ": rate limited by Discord (HTTP 429)";
    else
        error = std::string(label) + " returned HTTP " + decimalText(outcome.status);
    return false;
}

}  // namespace vel::notify
