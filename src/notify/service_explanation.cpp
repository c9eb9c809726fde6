#include "notify/service_explanation.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "foundation/json_parser.h"
#include "foundation/text.h"
#include "notify/https_posting.h"

namespace vel::notify {
namespace {

// Pieces of a secret shorter than this are left alone: they would take ordinary words out of the text, and
// no service's token is that short.
constexpr std::size_t kShortestMaskedPiece = 6;
constexpr std::string_view kMask = "...";

std::optional<int> hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The percent-encoded byte at `at` ("%3A" or "%3a"), if there is one.
std::optional<char> percentByte(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || text[at] != '%') return std::nullopt;
    const std::optional<int> high = hexValue(text[at + 1]);
    const std::optional<int> low = hexValue(text[at + 2]);
    if (!high || !low) return std::nullopt;
    return static_cast<char>(*high * 16 + *low);
}

// The length of the secret as it stands at `at` in the text, any of its bytes percent-encoded; 0 when it is
// not there.
std::size_t secretLengthAt(std::string_view text, std::size_t at, std::string_view secret) {
    std::size_t i = at;
    for (const char wanted : secret) {
        if (i < text.size() && text[i] == wanted) {
            ++i;
        } else if (percentByte(text, i) == wanted) {
            i += 3;
        } else {
            return 0;
        }
    }
    return i - at;
}

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::optional<char> byte = percentByte(text, i);
        decoded += byte ? *byte : text[i];
        if (byte) i += 2;
    }
    return decoded;
}

std::string withoutSecrets(std::string_view text, std::vector<std::string> secrets) {
    // Both forms of each, the longest first, so that a whole address goes before the token inside it.
    const std::size_t given = secrets.size();
    for (std::size_t i = 0; i < given; ++i) secrets.push_back(percentDecoded(secrets[i]));
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    std::string masked;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        for (const std::string& secret : secrets)
            if (!secret.empty() && (length = secretLengthAt(text, at, secret)) > 0) break;
        if (length > 0) {
            masked += kMask;
            at += length;
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

// Code points that would change what the reader sees: C1 controls, which terminals take as escapes as they
// take C0 ones (U+009B is a CSI), the line and paragraph separators, and the bidirectional embeddings,
// overrides and isolates, which turn the text after them around.
bool isHiddenControl(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// One line of text that is safe to show: every control, and every byte that is no part of a well-formed
// character, becomes a space; runs of spaces so made become one.
std::string oneSafeLine(std::string_view text) {
    std::string line;
    auto blank = [&] {
        if (!line.empty() && line.back() != ' ') line += ' ';
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) blank();
            else line += text[at];
            ++at;
            continue;
        }
        const std::size_t length = wellFormedUtf8Length(text, at);
        if (length == 0) {
            blank();
            ++at;
            continue;
        }
        const std::u32string codePoint = utf8ToUtf32(text.substr(at, length));
        if (isHiddenControl(codePoint.front())) blank();
        else line.append(text.substr(at, length));
        at += length;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::vector<std::string> pathSegments(std::string_view path) {
    std::vector<std::string> segments;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

void addPiece(std::vector<std::string>& secrets, std::string piece, std::size_t shortest) {
    if (piece.size() >= shortest) secrets.push_back(std::move(piece));
}

}  // namespace

std::string serviceExplanation(const std::string& answer, std::string_view member,
                               const std::vector<std::string>& secrets) {
    json::Value root;
    if (answer.empty() || !json::parse(answer, root, nullptr) || !root.isObject()) return {};
    const std::string text = root.get(member).getString("");
    return cutWithEllipsis(oneSafeLine(withoutSecrets(text, secrets)), kQuotedExplanationBytes);
}

std::vector<std::string> botTokenSecrets(std::string_view token) {
    std::vector<std::string> secrets;
    addPiece(secrets, std::string(token), 2);
    if (const std::size_t colon = token.find(':'); colon != std::string_view::npos)
        addPiece(secrets, std::string(token.substr(colon + 1)), kShortestMaskedPiece);
    return secrets;
}

std::vector<std::string> webhookSecrets(const platform::UrlParts& url) {
    std::vector<std::string> secrets;
    addPiece(secrets, url.path, 2);
    addPiece(secrets, url.query, kShortestMaskedPiece);
    // ".../webhooks/<number>/<token>[/...]"; an address of another shape has its last segment taken instead.
    const std::vector<std::string> segments = pathSegments(url.path);
    const auto webhooks = std::find(segments.begin(), segments.end(), "webhooks");
    if (webhooks != segments.end() && segments.end() - webhooks > 2)
        addPiece(secrets, *(webhooks + 2), kShortestMaskedPiece);
    else if (!segments.empty())
        addPiece(secrets, segments.back(), kShortestMaskedPiece);
    return secrets;
}

}  // namespace vel::notify
