/*
 * Checks webhook addresses and delivers one message, with or without a picture, to a Discord
 * webhook. sendDiscord splits the address, drops a picture that is too large, builds a JSON or
 * multipart body and hands it to webhookPost, which blocks until the outcome is known. Failures
 * end up in tellUnsent, never with the caller. isDiscordWebhookUrl is the earlier test by which
 * the notifier decides whether to start a sender at all.
 */
#include "notify/discord_client.h"

#include "foundation/logger.h"
#include "foundation/text.h"
#include "notify/alert_picture.h"
#include "notify/https_posting.h"
#include "notify/sender_log_texts.h"
#include "notify/unsent_messages.h"

namespace vel::notify {
namespace {

constexpr std::string_view kDomains[] = {"discord.com", "discordapp.com"};

bool isServiceHost(std::string_view host) {
    for (const std::string_view domain : kDomains) {
        if (host == domain) return true;
        // A subdomain needs a dot right before the domain and something before that dot.
        // "ptb.discord.com" has the dot at index 15 - 11 - 1 = 3 and passes; "notdiscord.com" has
        // a "t" at index 2 and is refused.
        if (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

std::optional<platform::UrlParts> discordWebhookParts(const std::string& url) {
    // The scheme is compared as written as well, so "HTTPS://" stays refused.
    if (!url.starts_with("https://")) return std::nullopt;
    std::optional<platform::UrlParts> parts = platform::parseUrl(url);
    if (!parts || parts->scheme != "https" || !parts->user.empty()) return std::nullopt;
    if (!parts->port.empty() && parts->port != "443") return std::nullopt;
    // A path of one character is just "/", which names no webhook.
    if (!isServiceHost(parts->host) || parts->path.size() < 2) return std::nullopt;
    return parts;
}

bool isDiscordWebhookUrl(const std::string& url) {
    if (discordWebhookParts(url)) return true;
    // Without HTTPS the URL parser is missing too. The address is then judged by its bytes alone, so that its
    // message still gets its line saying why it was not sent, as Telegram's does.
    if (platform::httpsUnavailable().empty() || !url.starts_with("https://")) return false;
    const std::size_t slash = url.find('/', 8);
    if (slash == std::string::npos || slash + 1 == url.size()) return false;
    std::string host = url.substr(8, slash - 8);
    // isServiceHost compares exact bytes, so the host is lower-cased first.
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return isServiceHost(host);
}

std::string discordMessageText(std::string_view message) {
    return cutWithEllipsis(message, kDiscordMessageLimitBytes);
}

Bytes discordPictureBody(std::string_view boundary, std::string_view json, const Bytes& picture) {
    Bytes body;
    // The extra 512 bytes are room for the part headers and boundaries; needing more would only
    // cost a reallocation.
    body.reserve(json.size() + picture.size() + 512);
    // The JSON part goes first and the file last, because multipartEnd supplies the line break
    // that closes the file's bytes.
    multipartField(body, boundary, "payload_json", json, "application/json");
    multipartFileHeader(body, boundary, "files[0]", pictureFileName(picture), pictureMimeType(picture));
    body.insert(body.end(), picture.begin(), picture.end());
    multipartEnd(body, boundary);
    return body;
}

void sendDiscord(NotifierSettings settings, std::string message, Bytes picture) {
    const std::optional<platform::UrlParts> url = discordWebhookParts(settings.webhookUrl);
    // This comes before the test for a bad address: without HTTPS even a good address has no
    // parts, and the log would blame the address instead of the missing HTTPS.
    if (const std::string unavailable = platform::httpsUnavailable(); !url && !unavailable.empty()) {
        tellUnsent((picture.empty() ? kDiscordMessageFailedPrefix.text() : kDiscordPictureMessageFailedPrefix.text()) +
                   "HTTPS is unavailable (" + unavailable + ")");
        return;
    }
    if (!url) {
        tellUnsent(kDiscordMessageFailedPrefix.text() + "the webhook address is not a Discord webhook");
        return;
    }
    // Exactly 8388608 bytes still go out; one more and only the text is sent.
    if (picture.size() > kDiscordPictureLimitBytes) {
        log(LogLevel::Warn, kDiscordOversizedPicturePrefix.text() +
                                decimalText(static_cast<int64_t>(picture.size() / 1024)) +
                                " KB, over the 8 MB webhook limit — sending the text without it (lower Settings > "
                                "Notifications > image quality to attach it)");
        // Emptying the picture leads into the text-only branch below.
        picture = {};
    }
    // The text is cut before it is escaped, so the limit counts the message's own bytes and no
    // escape sequence is split.
    const std::string json = discordJson(discordMessageText(message));
    std::string error;
    if (picture.empty()) {
        Bytes body;
        appendText(body, json);
        if (!webhookPost(*url, "application/json; charset=utf-8", body, "Discord", error))
            tellUnsent(kDiscordMessageFailedPrefix.text() + error);
        return;
    }
    // The same boundary must stand in the body and in the Content-Type header, or the receiver
    // cannot split the parts.
    const std::string boundary = multipartBoundary();
    const Bytes body = discordPictureBody(boundary, json, picture);
    picture = {};
    if (!webhookPost(*url, "multipart/form-data; boundary=" + boundary, body, "Discord", error))
        tellUnsent(kDiscordPictureMessageFailedPrefix.text() + error);
}

}  // namespace vel::notify
