/*
 * Builds the texts and bytes that the chat clients send: percent-encoded values, JSON, multipart
 * bodies and the timeouts that suit a body's size. The multipart functions append to one buffer
 * and must be called in the order of the finished body: fields first, then the file header, the
 * file's bytes added by the caller, and multipartEnd last. All of them must be given the same
 * boundary.
 */
#include "notify/request_encoding.h"

#include <algorithm>
#include <chrono>

#include "foundation/text.h"

namespace vel::notify {

std::string urlEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // No byte becomes more than three characters, so the string never has to grow again.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // The unsigned cast matters for bytes from 0x80 up: as a negative char they would
            // index outside kHex. The two bytes C3 A9 become "%C3%A9", and a space "%20".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string jsonEscape(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 16);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string discordJson(std::string_view message) { return "{\"content\":\"" + jsonEscape(message) + "\"}"; }

std::string multipartBoundary() {
    // steady_clock counts from the system's start on Linux.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Two calls within one millisecond give the same boundary; that does not matter, because a
    // boundary only has to differ from the content of its own body.
    return "----VelmaronBoundary" + decimalText(ms);
}

void appendText(Bytes& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

void multipartField(Bytes& body, std::string_view boundary, std::string_view name, std::string_view value,
                    std::string_view contentType) {
    appendText(body, "--");
    appendText(body, boundary);
    appendText(body, "\r\nContent-Disposition: form-data; name=\"");
    appendText(body, name);
    appendText(body, "\"\r\n");
    // An empty content type leaves the header line out altogether.
    if (!contentType.empty()) {
        appendText(body, "Content-Type: ");
        appendText(body, contentType);
        appendText(body, "\r\n");
    }
    // This blank line ends the part's headers; without it the value would be read as a header.
    appendText(body, "\r\n");
    appendText(body, value);
    appendText(body, "\r\n");
}

void multipartFileHeader(Bytes& body, std::string_view boundary, std::string_view name, std::string_view fileName,
                         std::string_view mimeType) {
    appendText(body, "--");
    appendText(body, boundary);
    appendText(body, "\r\nContent-Disposition: form-data; name=\"");
    appendText(body, name);
    appendText(body, "\"; filename=\"");
    appendText(body, fileName);
    appendText(body, "\"\r\nContent-Type: ");
    appendText(body, mimeType);
    // Ends with the blank line after the headers, so the file's bytes must follow at once.
    appendText(body, "\r\n\r\n");
}

void multipartEnd(Bytes& body, std::string_view boundary) {
    // The leading line break ends the file's bytes. After multipartField, which writes its own, it
    // would add an empty line to the value.
    appendText(body, "\r\n--");
    appendText(body, boundary);
    appendText(body, "--\r\n");
}

PostTimeouts postTimeouts(std::size_t bodyBytes) {
    constexpr std::size_t kMaxMs = 0x7FFFFFFF;
    PostTimeouts timeouts;
    // Allows one millisecond per 10 bytes, but at least 10 seconds, which covers bodies up to
    // 100000 bytes; 8388608 bytes get 838860 ms, about 14 minutes. The upper bound keeps the value
    // within a signed 32-bit integer.
    timeouts.sendMs = static_cast<std::int32_t>(std::min(kMaxMs, std::max<std::size_t>(10000, bodyBytes / 10)));
    // Half the sending rate's allowance with a floor of 15 seconds, which holds up to 300000
    // bytes.
    timeouts.receiveMs = static_cast<std::int32_t>(std::min(kMaxMs, std::max<std::size_t>(15000, bodyBytes / 20)));
    return timeouts;
}

}  // namespace vel::notify
