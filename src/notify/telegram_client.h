#pragma once

#include <string>
#include <string_view>

#include "notify/notifier_settings.h"
#include "notify/request_encoding.h"

namespace vel::notify {

// The Bot API's caption limit, in characters (counted as UTF-16 units, as the service counts them).
inline constexpr std::size_t kTelegramCaptionLimit = 1024;
// Pictures above this go as documents; sendPhoto refuses them.
inline constexpr std::size_t kTelegramPhotoLimitBytes = 10 * 1024 * 1024;

// Sender thread bodies: each posts one message to the chat of the settings and logs a failure at WARN; nothing
// is reported back and nothing is retried.
void sendTelegramMessage(NotifierSettings settings, std::string message);
void sendTelegramPicture(NotifierSettings settings, Bytes picture, std::string message);

// The message cut to the caption limit, never inside a character, with "…" at the end of a cut one.
std::string telegramCaption(std::string_view message);

// The request bodies, as the senders post them.
Bytes telegramMessageBody(std::string_view chatId, std::string_view message);
Bytes telegramPictureBody(std::string_view boundary, std::string_view chatId, std::string_view caption,
                          std::string_view partName, const Bytes& picture);

}  // namespace vel::notify
