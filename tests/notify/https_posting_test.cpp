/*
 * Posts Telegram and Discord messages over real TLS connections to a local test server, then
 * compares what the server recorded with the exact bytes expected. The URLs keep the services' own
 * host names, and a test route leads the connections elsewhere, so it must be set before the first
 * post. The send functions are judged by the requests that arrive and the lines they log, while
 * telegramPost and webhookPost are judged by their result and error text. Recorded requests are
 * numbered from 1 in order of arrival, and the parts of a multipart body from 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/image_codec.h"
#include "notify/discord_client.h"
#include "notify/telegram_client.h"
#include "https_test_fixture.h"

namespace vel::notify::test {
namespace {

using namespace std::chrono_literals;
using vel::test::HttpsTestServer;

constexpr const char* kWebhook = "https://discord.com/api/webhooks/123/tok-en?wait=true";

NotifierSettings chatSettings() {
    NotifierSettings settings;
    settings.enabled = true;
    settings.botToken = "123456:ABC-def_ghi";
    // Space, &, = and + all carry meaning in a form body, so a missed escape would change or split
    // the field.
    settings.chatId = "-100 a&b=c+d";
    settings.webhookUrl = kWebhook;
    return settings;
}

Bytes smallPicture(ImageFormat format) {
    // The 32 pixels are 8 * 4 and must change along with the size.
    const Image image{8, 4, std::vector<std::uint32_t>(32, 0xFF204080)};
    return format == ImageFormat::Png ? encodePng(image) : encodeJpeg(image, 75);
}

// Takes the boundary from the request's own header, so the expected bodies can be built around it
// without knowing how it ends.
std::string boundaryOf(const Recorded& request) {
    const std::string type = request.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    // This has to be EXPECT, since the ASSERT macros need a function that returns void.
    EXPECT_TRUE(type.starts_with(prefix)) << type;
    return type.substr(prefix.size());
}

class HttpsPostingTest : public HttpsTest {};

TEST_F(HttpsPostingTest, TelegramTextGoesAsAFormWithExactlyTwoFields) {
    HttpsTestServer server;
    routeTo(server);
    const std::string message = "Velmaron\nh\xC3\xA9 & co = 1+1 ~";
    sendTelegramMessage(chatSettings(), message);

    ASSERT_EQ(server.requestCount(), 1);
    const Recorded request = recorded(server, 1);
    EXPECT_EQ(request.record.get("method").asString(), "POST");
    EXPECT_EQ(request.record.get("version").asString(), "HTTP/1.1");
    EXPECT_EQ(request.record.get("path").asString(), "/bot123456:ABC-def_ghi/sendMessage");
    EXPECT_EQ(request.header("Host"), "api.telegram.org");
    EXPECT_EQ(request.header("User-Agent"), "Velmaron/1.0");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // libcurl can add "Expect: 100-continue" to a post by itself and then hold the body back while
    // it waits for an answer.
    EXPECT_FALSE(request.header("Expect").has_value());
    // Spaces must become %20 and not +, the newline %0A, and the two bytes of the accented letter
    // %C3%A9, while - and ~ stay as they are.
    EXPECT_EQ(request.body, "chat_id=-100%20a%26b%3Dc%2Bd&text=Velmaron%0Ah%C3%A9%20%26%20co%20%3D%201%2B1%20~");
    const json::Value& form = request.record.get("form");
    // Two fields show that the & inside each value did not start another one. Each name maps to a
    // list of values, hence the at(0) below.
    EXPECT_EQ(form.size(), 2u);
    EXPECT_EQ(form.get("chat_id").at(0).asString(), "-100 a&b=c+d");
    EXPECT_EQ(form.get("text").at(0).asString(), message);
    // A message that went out leaves no line in the log.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(HttpsPostingTest, TelegramPhotoIsAThreePartBodyByteForByte) {
    HttpsTestServer server;
    routeTo(server);
    const Bytes jpeg = smallPicture(ImageFormat::Jpeg);
    sendTelegramPicture(chatSettings(), jpeg, "Velmaron monitor\n\"quoted\"");

    ASSERT_EQ(server.requestCount(), 1);
    const Recorded request = recorded(server, 1);
    EXPECT_EQ(request.record.get("path").asString(), "/bot123456:ABC-def_ghi/sendPhoto");
    const std::string b = boundaryOf(request);
    EXPECT_TRUE(b.starts_with("----VelmaronBoundary"));
    // Headers and parts are separated by CRLF, but the caption's bare newline and its quotes must
    // pass through unescaped, as they are content and not header text. The last boundary closes
    // with two more dashes.
    EXPECT_EQ(request.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"chat_id\"\r\n\r\n-100 a&b=c+d\r\n" +
                                "--" + b + "\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\n" +
                                "Velmaron monitor\n\"quoted\"\r\n" + "--" + b +
                                "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"capture.jpg\"\r\n" +
                                "Content-Type: image/jpeg\r\n\r\n" + textOf(jpeg) + "\r\n--" + b + "--\r\n");
    ASSERT_EQ(request.record.get("parts").size(), 3u);
    EXPECT_EQ(request.part(0).get("name").asString(), "chat_id");
    EXPECT_EQ(request.partBytes(1), "Velmaron monitor\n\"quoted\"");
    EXPECT_EQ(request.part(2).get("name").asString(), "photo");
    EXPECT_EQ(request.part(2).get("filename").asString(), "capture.jpg");
    EXPECT_EQ(request.part(2).get("content_type").asString(), "image/jpeg");
    EXPECT_EQ(request.partBytes(2), textOf(jpeg));
}

TEST_F(HttpsPostingTest, TelegramPicturesGoAsDocumentsAtTopQualityOrAboveTenMebibytes) {
    HttpsTestServer server;
    routeTo(server);
    NotifierSettings settings = chatSettings();
    // Quality 4 sends even a tiny picture as a document, so the choice here does not depend on
    // size.
    settings.imageQuality = 4;
    sendTelegramPicture(settings, smallPicture(ImageFormat::Png), "png");
    settings.imageQuality = 2;
    // Filler that is no real picture will do, because the bytes are sent as they are. The FF D8 at
    // the front is what gives it the name capture.jpg.
    Bytes limit(kTelegramPhotoLimitBytes, 0x55);
    limit[0] = 0xFF;
    limit[1] = 0xD8;
    sendTelegramPicture(settings, limit, "at the limit");
    // The limit itself still counts as a photo, and a single byte more turns the picture into a
    // document.
    limit.push_back(0x55);
    sendTelegramPicture(settings, limit, "one byte over");
    // A caption over the service's limit is cut, so the picture still goes out.
    sendTelegramPicture(settings, smallPicture(ImageFormat::Jpeg), std::string(1100, 'c'));

    ASSERT_EQ(server.requestCount(), 4);
    const struct {
        const char* path;
        const char* part;
        const char* file;
    } expected[] = {{"sendDocument", "document", "capture.png"},
                    {"sendPhoto", "photo", "capture.jpg"},
                    {"sendDocument", "document", "capture.jpg"},
                    {"sendPhoto", "photo", "capture.jpg"}};
    // The table follows the order of the four sends, so entry i belongs to request i + 1.
    for (int i = 0; i < 4; ++i) {
        const Recorded request = recorded(server, i + 1);
        EXPECT_EQ(request.record.get("path").asString(), std::string("/bot123456:ABC-def_ghi/") + expected[i].path);
        EXPECT_EQ(request.part(2).get("name").asString(), expected[i].part) << i;
        EXPECT_EQ(request.part(2).get("filename").asString(), expected[i].file) << i;
    }
    EXPECT_EQ(recorded(server, 3).partBytes(2).size(), kTelegramPhotoLimitBytes + 1);
    // 1100 letters are cut to 1024 characters: 1023 letters and one ellipsis. The ellipsis takes
    // three bytes in UTF-8, so the caption is 1026 bytes long.
    EXPECT_EQ(recorded(server, 4).partBytes(1), std::string(1023, 'c') + "\xE2\x80\xA6");
    // One byte over 10 MiB is still 10240 when rounded down to whole KB. The document sent for its
    // top quality is not logged, as it exceeded nothing.
    EXPECT_EQ(logLines(), std::vector<std::string>{
                              "INFO telegram picture of 10240 KB exceeds the photo limit; sending as a file"});
}

TEST_F(HttpsPostingTest, DiscordTextGoesAsJsonToTheWebhookPath) {
    HttpsTestServer server;
    routeTo(server);
    const std::string message = "line \"one\"\nback\\slash\ttab \xC3\xBC";
    // Without picture bytes the message goes as plain JSON and not as a multipart body.
    sendDiscord(chatSettings(), message, {});

    ASSERT_EQ(server.requestCount(), 1);
    const Recorded request = recorded(server, 1);
    EXPECT_EQ(request.record.get("path").asString(), "/api/webhooks/123/tok-en?wait=true");
    EXPECT_EQ(request.header("Host"), "discord.com");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    // Quotes, newline, backslash and tab are escaped, while the accented letter stays as its two
    // UTF-8 bytes.
    EXPECT_EQ(request.body, "{\"content\":\"line \\\"one\\\"\\nback\\\\slash\\ttab \xC3\xBC\"}");
    EXPECT_EQ(request.record.get("json").get("content").asString(), message);
}

TEST_F(HttpsPostingTest, DiscordPictureIsATwoPartBodyAndOverEightMebibytesIsLeftOut) {
    HttpsTestServer server;
    routeTo(server);
    const Bytes png = smallPicture(ImageFormat::Png);
    sendDiscord(chatSettings(), "see \"this\"", png);
    Bytes limit(kDiscordPictureLimitBytes, 0x11);
    sendDiscord(chatSettings(), "at the limit", limit);
    limit.push_back(0x11);
    // Above the limit the picture is dropped but the text must still arrive, so this third request
    // has the plain JSON form.
    sendDiscord(chatSettings(), "one byte over", limit);

    ASSERT_EQ(server.requestCount(), 3);
    const Recorded first = recorded(server, 1);
    const std::string b = boundaryOf(first);
    // With a picture, the JSON moves into a part of its own with its own content type, ahead of
    // the file.
    EXPECT_EQ(first.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"payload_json\"\r\n" +
                              "Content-Type: application/json\r\n\r\n{\"content\":\"see \\\"this\\\"\"}\r\n--" + b +
                              "\r\nContent-Disposition: form-data; name=\"files[0]\"; filename=\"capture.png\"\r\n" +
                              "Content-Type: image/png\r\n\r\n" + textOf(png) + "\r\n--" + b + "--\r\n");
    EXPECT_EQ(first.part(0).get("name").asString(), "payload_json");
    EXPECT_EQ(first.part(0).get("content_type").asString(), "application/json");
    EXPECT_EQ(first.part(1).get("name").asString(), "files[0]");
    // Decoding the received part shows that the binary data came through the multipart body whole.
    EXPECT_EQ(decodeImage(bytesOf(first.partBytes(1))).width, 8);

    EXPECT_EQ(recorded(server, 2).partBytes(1).size(), kDiscordPictureLimitBytes);
    const Recorded over = recorded(server, 3);
    EXPECT_EQ(over.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(over.record.get("json").get("content").asString(), "one byte over");
    const std::vector<std::string> lines = logLines();
    // The picture of exactly the limit gives no warning, so the one line comes from the send above
    // it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN discord picture of 8192 KB, over the 8 MB webhook limit")) << lines[0];
}

TEST_F(HttpsPostingTest, StatusesOutsideTwoHundredsAreFailuresWithoutRetry) {
    // Success means 200 to 299, so 204 passes and 300 fails. The 429 answer carries a waiting time
    // of 5, which must not lead to a second attempt.
    const struct {
        int status;
        int retryAfter;
        bool ok;
        const char *telegramError, *webhookError;
    } cases[] = {
        {204, -1, true, "", ""},
        {300, -1, false, "Telegram returned HTTP 300", "Discord returned HTTP 300"},
        {429, 5, false, "Telegram is rate limiting the messages (HTTP 429)",
         "Discord is rate limiting the messages (HTTP 429)"},
        {503, -1, false, "Telegram returned HTTP 503", "Discord returned HTTP 503"},
    };
    const auto url = discordWebhookParts(kWebhook);
    ASSERT_TRUE(url.has_value());
    for (const auto& c : cases) {
        // A new server for each case starts the request count at zero, so the route has to be set
        // again each time.
        HttpsTestServer server({c.status, c.retryAfter, 0, false});
        routeTo(server);
        std::string telegramError, webhookError;
        EXPECT_EQ(telegramPost("1:a", "sendMessage", "text/plain", bytesOf("x"), telegramError), c.ok) << c.status;
        EXPECT_EQ(webhookPost(*url, "text/plain", {}, "Discord", webhookError), c.ok) << c.status;
        EXPECT_EQ(telegramError, c.telegramError);
        EXPECT_EQ(webhookError, c.webhookError);
        // The two are the Telegram post and the webhook post.
        EXPECT_EQ(server.requestCount(), 2) << "one request each, never repeated";
    }
}

// An error answer's own explanation is quoted (Telegram's "description", Discord's "message"), on one line and
// bounded, with a refused token or webhook said as such; both services' lines read alike.
TEST_F(HttpsPostingTest, ErrorAnswersQuoteTheServicesExplanation) {
    const std::string longText(1000, 'x');
    // Each answer goes to both services, and each reads just its own key. A body with
    // "description" alone therefore leaves the Discord text without an explanation, and one with
    // "message" alone does the same for Telegram.
    const struct {
        const char* what;
        int status;
        // A run of control characters becomes one space: "a\r\nb" turns into "a b", and the escape
        // before "[31m" leaves its harmless remainder as text. The same holds for C1 controls,
        // line separators and the marks that change text direction.
        std::string answer;
        // Where an answer repeats the secret, it is replaced by "...". That covers the whole token
        // or webhook path, the secret part alone, percent-encoded forms with upper or lower case
        // hex digits, and the webhook's query, so "?wait=true" becomes "?...".
        const char *telegramError, *webhookError;
    } cases[] = {
        {"a description", 400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})",
         "Telegram returned HTTP 400: Bad Request: chat not found", "Discord returned HTTP 400"},
        {"a token refused", 401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})",
         "Telegram refused the bot token (HTTP 401: Unauthorized)", "Discord refused the webhook (HTTP 401)"},
        {"Discord's error object", 401, R"({"message": "Invalid Webhook Token", "code": 50027})",
         "Telegram refused the bot token (HTTP 401)", "Discord refused the webhook (HTTP 401: Invalid Webhook Token)"},
        {"forbidden", 403, R"({"description":"Forbidden: bot was blocked by the user","message":"Missing Access"})",
         "Telegram refused the bot token (HTTP 403: Forbidden: bot was blocked by the user)",
         "Discord refused the webhook (HTTP 403: Missing Access)"},
        {"control characters", 400, R"({"description":"line\nbreak\u001b[31m and\ttab","message":"a\r\nb"})",
         "Telegram returned HTTP 400: line break [31m and tab", "Discord returned HTTP 400: a b"},
        {"no JSON", 502, "<html>Bad Gateway</html>", "Telegram returned HTTP 502", "Discord returned HTTP 502"},
        {"the secret echoed back", 404,
         R"({"description":"no bot 1:a-secret here","message":"no /api/webhooks/123/tok-en here"})",
         "Telegram returned HTTP 404: no bot ... here", "Discord returned HTTP 404: no ... here"},
        {"controls a terminal acts on beyond C0", 400,
         R"({"description":"a\u009b31mb\u0085c\u202ed\u2066e\u2028f","message":"x\u202ay\u2069z\u009fw"})",
         "Telegram returned HTTP 400: a 31mb c d e f", "Discord returned HTTP 400: x y z w"},
        {"the secret's parts and encoded forms", 404,
         R"({"description":"bot 1%3Aa-secret, a-secret, a%2dsecret","message":"tok-en, tok%2Den, )"
         R"(%2Fapi%2Fwebhooks%2F123%2Ftok-en, ?wait=true"})",
         "Telegram returned HTTP 404: bot ..., ..., ...", "Discord returned HTTP 404: ..., ..., ..., ?..."},
    };
    const auto url = discordWebhookParts(kWebhook);
    ASSERT_TRUE(url.has_value());
    HttpsTestServer server;
    routeTo(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The running server changes its answer, so one server and one route serve the whole
        // table.
        server.answerWith(c.status, c.answer);
        std::string telegramError, webhookError;
        EXPECT_FALSE(telegramPost("1:a-secret", "sendMessage", "text/plain", bytesOf("x"), telegramError));
        EXPECT_FALSE(webhookPost(*url, "text/plain", {}, "Discord", webhookError));
        EXPECT_EQ(telegramError, c.telegramError);
        EXPECT_EQ(webhookError, c.webhookError);
    }
    server.answerWith(400, R"({"description":")" + longText + R"("})");
    std::string error;
    EXPECT_FALSE(telegramPost("1:a", "sendMessage", "text/plain", bytesOf("x"), error));
    // Of the 1000 letters, kQuotedExplanationBytes - 1 are kept and an ellipsis marks the cut.
    EXPECT_EQ(error, "Telegram returned HTTP 400: " + longText.substr(0, kQuotedExplanationBytes - 1) + "\xE2\x80\xA6");
}

TEST_F(HttpsPostingTest, SlowAnswerHitsTheReceiveTimeout) {
    // The third value holds the answer back for 3000 ms, ten times the receive time-out set below.
    HttpsTestServer server({200, -1, 3000, false});
    routeTo(server);
    const Bytes body = bytesOf("x");
    platform::HttpsRequest request;
    request.url = *platform::parseUrl("https://discord.com/api/webhooks/1/a");
    request.contentType = "text/plain";
    request.body = body;
    request.receiveTimeoutMs = 300;
    // A steady clock, so that a change of the system time cannot distort the measured span.
    const auto start = std::chrono::steady_clock::now();
    const platform::HttpsOutcome outcome = platform::postHttps(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.failure, platform::HttpsOutcome::Failure::Transfer);
    EXPECT_EQ(curlError("Discord request", outcome), "Discord request failed: Timeout was reached (curl error 28)");
    // The bound lies between the two times: far enough above 0.3 s for a slow machine, yet below
    // the 3 s at which the answer would come.
    EXPECT_LT(elapsed, 2500ms) << "the answer comes after 3 s; the time-out is 0.3 s";
    // The request did reach the server, so it was the wait for the answer that ran out, and it was
    // not sent again.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpsPostingTest, ClosedPortIsAConnectionFailure) {
    // A port that was just free: bound, then released.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick a free one. getsockname then reads the number
    // back before the socket is closed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // The two empty fields in front match any host and port, so the Telegram address leads to the
    // closed port. ntohs is needed because the socket address holds the port in network byte
    // order.
    platform::setHttpsTestRoute("", "::127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    std::string error;
    EXPECT_FALSE(telegramPost("1:a", "sendMessage", "text/plain", {}, error));
    EXPECT_TRUE(error.starts_with("Telegram request failed: ")) << error;
    // Curl error 7 means that no connection could be made, as nothing listens on the port any
    // more.
    EXPECT_TRUE(error.ends_with(" (curl error 7)")) << error;
}

// A certificate that fails its check says which check failed, in the library's own words.
TEST_F(HttpsPostingTest, CertificateAndHostNameAreCheckedAndTheFailedCheckIsNamed) {
    HttpsTestServer trusted;
    HttpsTestServer selfSigned({.selfSigned = true});
    HttpsTestServer stranger({.untrusted = true});
    const struct {
        const char* what;
        // A reference, so the table uses the three servers above and they must outlive it.
        const HttpsTestServer& server;
        const char* url;
        const char* check;
    } cases[] = {
        {"a self-signed certificate", selfSigned, "https://discord.com/api/webhooks/1/a", "self-signed certificate"},
        {"an authority not trusted", stranger, "https://discord.com/api/webhooks/1/a",
         "unable to get local issuer certificate"},
        // Trusted authority, but the certificate does not name this host.
        {"a wrong host name", trusted, "https://example.org/hook",
         "no alternative certificate subject name matches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.server.ok()) << c.server.error();
        // The authority file is that of the trusted server in all three cases, and just the server
        // connected to changes. The first two therefore fail on the certificate chain, while the
        // third passes it and fails on the name.
        platform::setHttpsTestRoute(trusted.caFile(), c.server.connectTo());
        std::string error;
        EXPECT_FALSE(webhookPost(*platform::parseUrl(c.url), "text/plain", {}, "Discord", error));
        EXPECT_TRUE(error.starts_with("Discord request failed: ")) << error;
        EXPECT_NE(error.find(c.check), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with("(curl error 60)")) << error;
        // One search covers all the URLs, since "hook" is also contained in "webhooks".
        EXPECT_EQ(error.find("hook"), std::string::npos) << "nothing of the path: " << error;
        // The check fails during the TLS handshake, before any request is sent.
        EXPECT_EQ(c.server.requestCount(), 0);
    }
    // Back to a server whose certificate would pass, so that the refusal below can only come from
    // the scheme.
    routeTo(trusted);
    std::string error;
    // Plain HTTP is refused before anything is sent.
    EXPECT_FALSE(webhookPost(*platform::parseUrl("http://discord.com/hook"), "text/plain", {}, "Discord", error));
    EXPECT_EQ(error, "the webhook URL must start with https://");
}

TEST_F(HttpsPostingTest, FailuresAreLoggedWithoutTokenOrAddress) {
    HttpsTestServer server({500, -1, 0, false});
    routeTo(server);
    NotifierSettings settings = chatSettings();
    sendTelegramMessage(settings, "a");
    sendTelegramPicture(settings, smallPicture(ImageFormat::Jpeg), "b");
    sendDiscord(settings, "c", {});
    // The slashes and dots would change the request path, so this token is refused before anything
    // is sent. That is why four log lines stand against three requests.
    settings.botToken = "123:abc/../../x";
    sendTelegramMessage(settings, "d");
    EXPECT_EQ(server.requestCount(), 3);
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "WARN Telegram message not sent: Telegram returned HTTP 500");
    EXPECT_EQ(lines[1], "WARN Telegram message with picture not sent: Telegram returned HTTP 500");
    EXPECT_EQ(lines[2], "WARN Discord message not sent: Discord returned HTTP 500");
    EXPECT_TRUE(lines[3].starts_with("WARN Telegram message not sent: the bot token")) << lines[3];
    for (const std::string& line : lines) {
        // "ABC-def" comes from the token in chatSettings and "webhooks" from the path of its
        // webhook URL.
        EXPECT_EQ(line.find("ABC-def"), std::string::npos) << line;
        EXPECT_EQ(line.find("webhooks"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vel::notify::test
