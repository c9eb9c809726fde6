#include "notify/telegram_client.h"

#include "foundation/logger.h"
#include "foundation/text.h"
#include "notify/alert_picture.h"
#include "notify/https_posting.h"
#include "notify/sender_log_texts.h"
#include "notify/unsent_messages.h"

namespace vel::notify {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// UTF-16 units of the character that starts with this byte.
std::size_t utf16Units(char lead) { return (static_cast<unsigned char>(lead) >= 0xF0) ? 2 : 1; }

}  // namespace

std::string telegramCaption(std::string_view message) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < message.size(); ++i)
        if (!isContinuationByte(message[i])) units += utf16Units(message[i]);
    if (units <= kTelegramCaptionLimit) return std::string(message);
    // Keep whole characters up to one unit below the limit; the ellipsis takes the last.
    std::size_t kept = 0;
    std::size_t end = 0;
    while (end < message.size()) {
        const std::size_t next = utf16Units(message[end]);
        if (kept + next > kTelegramCaptionLimit - 1) break;
        kept += next;
        ++end;
        while (end < message.size() && isContinuationByte(message[end])) ++end;
    }
    return std::string(message.substr(0, end)) + std::string(kEllipsis);
}

Bytes telegramMessageBody(std::string_view chatId, std::string_view message) {
    Bytes body;
    appendText(body, "chat_id=" + urlEncode(chatId) + "&text=" + urlEncode(message));
    return body;
}

Bytes telegramPictureBody(std::string_view boundary, std::string_view chatId, std::string_view caption,
                          std::string_view partName, const Bytes& picture) {
    Bytes body;
    body.reserve(caption.size() + picture.size() + 512);
    multipartField(body, boundary, "chat_id", chatId);
    multipartField(body, boundary, "caption", caption);
    multipartFileHeader(body, boundary, partName, pictureFileName(picture), pictureMimeType(picture));
    body.insert(body.end(), picture.begin(), picture.end());
    multipartEnd(body, boundary);
    return body;
}

void sendTelegramMessage(NotifierSettings settings, std::string message) {
    const Bytes body = telegramMessageBody(settings.chatId, message);
    std::string error;
    if (!telegramPost(settings.botToken, "sendMessage", "application/x-www-form-urlencoded; charset=utf-8", body,
                      error))
        tellUnsent(kTelegramMessageFailedPrefix.text() + error);
}

void sendTelegramPicture(NotifierSettings settings, Bytes picture, std::string message) {
    const std::string boundary = multipartBoundary();
    const bool tooLargeForPhoto = picture.size() > kTelegramPhotoLimitBytes;
    const bool asDocument = settings.imageQuality == 4 || tooLargeForPhoto;
    if (tooLargeForPhoto && settings.imageQuality != 4)
        log(LogLevel::Info, kTelegramOversizedPhotoPrefix.text() +
                                decimalText(static_cast<int64_t>(picture.size() / 1024)) +
                                " KB exceeds the photo limit; sending as a file");
    const std::string method = asDocument ? "sendDocument" : "sendPhoto";
    const Bytes body =
        telegramPictureBody(boundary, settings.chatId, telegramCaption(message), asDocument ? "document" : "photo",
                            picture);
    picture = {};  // the body holds its own copy; do not keep two for the whole exchange
    std::string error;
    if (!telegramPost(settings.botToken, method, "multipart/form-data; boundary=" + boundary, body, error))
        tellUnsent(kTelegramPictureMessageFailedPrefix.text() + error);
}

}  // namespace vel::notify
