#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/https/https_post.h"

namespace vel::notify {

// The service's explanation of an error, quoted from its JSON answer's `member`: bounded, on one line, with
// nothing a terminal or the window would act on, and without any of `secrets`, should the service echo one
// back. Empty when the answer holds no such text.
std::string serviceExplanation(const std::string& answer, std::string_view member,
                               const std::vector<std::string>& secrets);

// What of a bot token an answer must never show: the whole token, and on its own the secret after its ":"
// (the number before it only names the bot).
std::vector<std::string> botTokenSecrets(std::string_view token);

// What of a webhook address an answer must never show: its path, its query, and on its own the token that
// follows the webhook's number in the path.
std::vector<std::string> webhookSecrets(const platform::UrlParts& url);

}  // namespace vel::notify
