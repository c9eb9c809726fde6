#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/notifier_settings.h"
#include "notify/request_encoding.h"
#include "platform/https/https_post.h"

namespace vel::notify {

inline constexpr std::size_t kDiscordMessageLimitBytes = 2000;
// Pictures above this are left out: the webhook refuses the whole message otherwise.
inline constexpr std::size_t kDiscordPictureLimitBytes = 8 * 1024 * 1024;

// The parts of a webhook address the client accepts: "https://" exactly, no user or password, no port or 443, a
// host that is discord.com or discordapp.com or a subdomain of one of them, and a path beyond "/". Nothing for
// any other text. The parts returned are what gets sent.
std::optional<platform::UrlParts> discordWebhookParts(const std::string& url);
bool isDiscordWebhookUrl(const std::string& url);

// Sender thread body: posts one message (with the picture when there is one) to the webhook of the settings and
// logs a failure at WARN; nothing is reported back and nothing is retried.
void sendDiscord(NotifierSettings settings, std::string message, Bytes picture);

// A message over 2000 bytes keeps at most 1999 of them, cut before a character, and gets "…" appended.
std::string discordMessageText(std::string_view message);

Bytes discordPictureBody(std::string_view boundary, std::string_view json, const Bytes& picture);

}  // namespace vel::notify
