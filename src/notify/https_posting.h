#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "notify/request_encoding.h"
#include "platform/https/https_post.h"

namespace vel::notify {

inline constexpr const char* kTelegramHost = "api.telegram.org";
inline constexpr const char* kUserAgent = "Velmaron/1.0";

// Sets up HTTPS for the process: the program calls it at start, before it starts any thread, when its document
// names a Telegram bot or a Discord webhook (it loads the HTTPS module). Without the call, the first message
// does the same.
void initHttps();

// Whether a bot token can go into the request path as it stands: one or more of 0-9, A-Z, a-z, ":", "_", "-".
bool isBotTokenWellFormed(std::string_view token);

// The most of a service's explanation of an error that a failure's text quotes.
inline constexpr std::size_t kQuotedExplanationBytes = 300;

// POSTs to the Bot API method of the bot. True on a 2xx answer; otherwise false with an English error text that
// never holds the token: why no answer came (the library's own account, e.g. which certificate check failed), or
// the status with the service's "description" from its answer and, for 401 and 403, that the token was refused.
bool telegramPost(const std::string& botToken, const std::string& method, const std::string& contentType,
                  const Bytes& body, std::string& error);

// POSTs to a webhook address, split by the URL parser beforehand (the parts the caller checked are the parts
// sent). `service` names the service in the error texts, which are worded as telegramPost's, the explanation
// taken from the answer's "message"; they never hold the webhook's path or query. True on a 2xx answer. Blocks;
// any thread.
bool webhookPost(const platform::UrlParts& url, const std::string& contentType, const Bytes& body,
                 std::string_view service, std::string& error);

// "<step> failed: <the library's account, else its text for the code> (curl error N)".
std::string curlError(std::string_view step, const platform::HttpsOutcome& outcome);

}  // namespace vel::notify
