/*
 * Checks the functions that turn messages and settings into chat requests: escaping, timeouts, the
 * multipart boundary, cutting of long texts, and the acceptance of webhook addresses and bot
 * tokens. Most tests run a table of inputs against exact results. Two rules run through them: a
 * cut never splits a UTF-8 character, and a configured address or token must not lead a request to
 * another place.
 */
#include <gtest/gtest.h>

#include <string>

#include "notify/discord_client.h"
#include "notify/https_posting.h"
#include "notify/request_encoding.h"
#include "notify/telegram_client.h"

namespace vel::notify {
namespace {

// Encoding goes byte by byte, so the two bytes C3 BC become %C3%BC. A blank becomes %20, and a
// plus sign has to become %2B because form decoders read a bare plus as a blank. The case with the
// zero byte gives its length, as the literal would otherwise end there.
TEST(RequestEncoding, UrlEncodeKeepsOnlyTheUnreservedBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&\xC3\xBC", "a%20b%26%C3%BC"},
        {"1+1=2", "1%2B1%3D2"},
        {std::string("\0\x7F\xFF/", 4), "%00%7F%FF%2F"},
    };
    for (const auto& c : cases) EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

// Tab, newline and carriage return get their short forms. Other control bytes take the long form,
// even form feed and backspace, for which JSON has short ones too. Byte 7F and UTF-8 sequences
// pass unchanged.
TEST(RequestEncoding, JsonEscapeWritesShortAndLongEscapes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\x0C\x08\x1F", "\\u000c\\u0008\\u001f"},
        {std::string("\0", 1), "\\u0000"},
        {"\x7F \xC3\xBC \xE2\x80\xA6", "\x7F \xC3\xBC \xE2\x80\xA6"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
}

// Sending gets a millisecond per 10 bytes but at least 10000, receiving one per 20 bytes but at
// least 15000. So 100010 bytes give 10001 and still 15000, and 300020 bytes give 30002 and 15001.
TEST(RequestEncoding, TimeoutsGrowWithTheBodyBeyondTheirMinimum) {
    const struct {
        std::size_t bytes;
        std::int32_t sendMs, receiveMs;
    } cases[] = {
        {0, 10000, 15000},       {100000, 10000, 15000},   {100010, 10001, 15000},
        {300000, 30000, 15000},  {300020, 30002, 15001},   {1000000, 100000, 50000},
    };
    for (const auto& c : cases) {
        const PostTimeouts t = postTimeouts(c.bytes);
        EXPECT_EQ(t.sendMs, c.sendMs) << c.bytes;
        EXPECT_EQ(t.receiveMs, c.receiveMs) << c.bytes;
    }
}

TEST(RequestEncoding, BoundaryCarriesTheMillisecondsSinceStart) {
    const std::string boundary = multipartBoundary();
    ASSERT_TRUE(boundary.starts_with("----VelmaronBoundary"));
    // The fixed prefix is 20 characters long. This makes sure that something follows it, as the
    // digit search below would also pass on an empty rest.
    EXPECT_GT(boundary.size(), 20u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789", 20), std::string::npos);
}

// The limit is 2000 bytes. A longer text keeps at most 1999 bytes plus the ellipsis, and the cut
// moves back to the start of a character it would split. The last case has only 1999 characters
// but 2002 bytes, and is cut all the same.
TEST(DiscordClient, LongMessagesAreCutBeforeACharacter) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string exact(2000, 'a');
    EXPECT_EQ(discordMessageText(exact), exact);
    EXPECT_EQ(discordMessageText(std::string(2001, 'a')), std::string(1999, 'a') + ellipsis);
    // A two-byte character at bytes 1998 and 1999: the cut falls before it.
    const std::string straddling = std::string(1998, 'a') + "\xC3\xBC" + std::string(10, 'b');
    EXPECT_EQ(discordMessageText(straddling), std::string(1998, 'a') + ellipsis);
    // A four-byte character at bytes 1997 to 2000.
    const std::string wide = std::string(1997, 'a') + "\xF0\x9F\x98\x80" + "b";
    EXPECT_EQ(discordMessageText(wide), std::string(1997, 'a') + ellipsis);
}

// Length is counted in UTF-16 units, not bytes. In the last case 1021 + 3 x 2 = 1027 units exceed
// 1024; 1023 remain beside the ellipsis, which is room for exactly one of the three faces.
TEST(TelegramClient, LongCaptionsAreCutToTheServiceLimit) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string fits(1024, 'a');
    EXPECT_EQ(telegramCaption(fits), fits);
    EXPECT_EQ(telegramCaption(std::string(1025, 'a')), std::string(1023, 'a') + ellipsis);
    // 1024 two-byte characters are 1024 characters: they fit although they are 2048 bytes.
    std::string umlauts;
    for (int i = 0; i < 1024; ++i) umlauts += "\xC3\xBC";
    EXPECT_EQ(telegramCaption(umlauts), umlauts);
    // Characters outside the basic plane count twice; the cut never splits one.
    std::string faces = std::string(1021, 'a');
    for (int i = 0; i < 3; ++i) faces += "\xF0\x9F\x98\x80";
    EXPECT_EQ(telegramCaption(faces), std::string(1021, 'a') + "\xF0\x9F\x98\x80" + ellipsis);
}

// The scheme must be lower-case https, while the case of the host does not matter. The host has to
// be an accepted domain itself or end in one after a dot, so "evildiscord.com" fails. User names,
// a backslash, a closing dot, a bare IP address and ports other than 443 are refused; a query or
// fragment is fine once the path has begun.
TEST(DiscordClient, WebhookAddressAcceptance) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://discord.com/api/webhooks/1/abc", true},
        {"https://discordapp.com/api/webhooks/1/abc", true},
        {"https://ptb.discord.com/api/webhooks/1/abc", true},
        {"https://DISCORD.COM/api/webhooks/1/abc", true},
        {"https://discord.com:443/api/webhooks/1/abc", true},
        {"https://discord.com/api/webhooks/1/abc?wait=true", true},
        {"HTTPS://discord.com/api/webhooks/1/abc", false},
        {"http://discord.com/api/webhooks/1/abc", false},
        {"https://discord.com:8443/api/webhooks/1/abc", false},
        {"https://discord.com/", false},
        {"https://discord.com", false},
        {"https://evildiscord.com/api/webhooks/1/abc", false},
        {"https://discord.com.evil.example/api/webhooks/1/abc", false},
        {"https://evil.example?.discord.com/api/webhooks/1/abc", false},
        {"https://evil.example#.discord.com/api/webhooks/1/abc", false},
        {"https://user@x.discord.com/api/webhooks/1/abc", false},
        {"https://:secret@discord.com/api/webhooks/1/abc", false},
        {"https://evil.example\\.discord.com/api/webhooks/1/abc", false},
        {"https://discord.com./api/webhooks/1/abc", false},
        {"https://discord.com@evil.example/api/webhooks/1/abc", false},
        {"https://162.159.128.233/api/webhooks/1/abc", false},
        {"https://discord.com/api/webhooks/1/abc#frag", true},
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDiscordWebhookUrl(c.url), c.accepted) << c.url;
}

// The token becomes part of the request path, as in "/bot42:token/sendMessage". A slash, question
// mark, hash or percent sign in it could therefore make the request ask for something else.
TEST(TelegramClient, TokensThatCouldChangeThePathAreRefused) {
    EXPECT_TRUE(isBotTokenWellFormed("123456:ABC-def_ghi"));
    for (const char* token : {"", "123:abc/../x", "123:abc?x=1", "123:a b", "123:a%2F", "123:\xC3\xBC", "1#2"})
        EXPECT_FALSE(isBotTokenWellFormed(token)) << token;

    std::string error;
    EXPECT_FALSE(telegramPost("123:abc/../evil", "sendMessage", "text/plain", {}, error));
    EXPECT_EQ(error.find("/../"), std::string::npos) << "the token must not show in the error";
    // Needed beside the check above, which an empty error text would pass as well.
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vel::notify
