#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::notify {

using Bytes = std::vector<std::uint8_t>;

// Form encoding: letters, digits and "-._~" are copied, every other byte becomes %XX (upper-case hex).
std::string urlEncode(std::string_view bytes);

// The inside of a JSON string: quote, backslash, tab, line feed and carriage return get their short escapes,
// other bytes below 0x20 \u00xx; everything else, UTF-8 included, is copied.
std::string jsonEscape(std::string_view bytes);

// {"content":"<escaped message>"}
std::string discordJson(std::string_view message);

// "----VelmaronBoundary" and the milliseconds since the system started.
std::string multipartBoundary();

void appendText(Bytes& body, std::string_view text);

// One text part, ending in "\r\n"; with a Content-Type header when `contentType` is not empty.
void multipartField(Bytes& body, std::string_view boundary, std::string_view name, std::string_view value,
                    std::string_view contentType = {});

// The header of a file part, after the "\r\n" that ends the text part before it.
void multipartFileHeader(Bytes& body, std::string_view boundary, std::string_view name, std::string_view fileName,
                         std::string_view mimeType);

// "\r\n--<boundary>--\r\n"
void multipartEnd(Bytes& body, std::string_view boundary);

// Send and receive time-outs of a POST, scaled with the body: max(10000, n / 10) and max(15000, n / 20) ms.
struct PostTimeouts {
    std::int32_t sendMs = 0;
    std::int32_t receiveMs = 0;
};
PostTimeouts postTimeouts(std::size_t bodyBytes);

}  // namespace vel::notify
