/*
 * Converts text between UTF-8, code points and UTF-16, and supplies ASCII-only comparing, trimming
 * and shortening. The lenient path to UTF-16 runs in two stages: bytes become code points first,
 * and only then surrogate pairs, so malformed input is dealt with in the first stage. The strict
 * sequence check is separate and shares no code with that path. Nothing here keeps state between
 * calls; each result is a new string or a plain value.
 */
#include "foundation/text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace vel {

std::u32string utf8ToUtf32(std::string_view text) {
    std::u32string out;
    // Each code point uses up at least one byte, so the byte count is an upper bound and the
    // string never regrows.
    out.reserve(text.size());
    const std::size_t size = text.size();
    std::size_t p = 0;
    while (p < size) {
        const auto lead = static_cast<std::uint8_t>(text[p]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++p;
            continue;
        }
        std::size_t k = 0;
        char32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            k = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            k = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            k = 3;
            value = lead & 0x07;
        } else {
            // A stray continuation byte or F8..FF.
            out.push_back(kReplacementCharacter);
            ++p;
            continue;
        }
        // The sequence's last byte would be at p + k. This test comes before the continuation
        // bytes are looked at, so E2 41 at the end gives a single U+FFFD and the 41 is not decoded
        // as "A".
        if (p + k >= size) {
            // Cut off by the end: one replacement for the remaining bytes.
            out.push_back(kReplacementCharacter);
            break;
        }
        bool wellFormed = true;
        for (std::size_t i = 1; i <= k; ++i) {
            const auto next = static_cast<std::uint8_t>(text[p + i]);
            if ((next & 0xC0) != 0x80) {
                wellFormed = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        out.push_back(wellFormed ? value : kReplacementCharacter);
        // A bad sequence still consumes its announced length, even a byte that could start a character.
        p += 1 + k;
    }
    return out;
}

std::u16string utf8ToWide(std::string_view text) {
    const std::u32string codePoints = utf8ToUtf32(text);
    std::u16string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        // Four-byte leads can carry values up to 0x1FFFFF, so the range is checked here.
        // Surrogates pass through as single units.
        if (c > 0x10FFFF) c = kReplacementCharacter;
        if (c <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F600 less 0x10000 is 0xF600, giving D83D and then DE00. The low half needs no
            // subtraction because the low ten bits of 0x10000 are zero.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::string codePointToUtf8(char32_t c) {
    // Beyond 21 bits no lead byte exists; F8 and above would be invalid in any reader.
    if (c > 0x1FFFFF) c = kReplacementCharacter;
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toLowerAscii(c);
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toUpperAscii(c);
    return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
    }
    return true;
}

bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string collapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    for (char c : text) {
        if (isAsciiSpace(c)) {
            // A blank is only owed here and is written before the next visible byte, so leading
            // and trailing runs leave nothing: "  a \t b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        out.push_back(c);
        pending = false;
    }
    return out;
}

std::string trimWhitespace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isAsciiSpace(text[begin])) ++begin;
    while (end > begin && isAsciiSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string cutWithEllipsis(std::string_view text, size_t limitBytes) {
    if (text.size() <= limitBytes) return std::string(text);
    // Needs limitBytes of at least 1, or the subtraction wraps. With a limit of 5, "ab€d" (6
    // bytes) starts at cut 4, steps back over two continuation bytes to 2 and keeps "ab". The
    // ellipsis itself takes three bytes, so a result can reach limitBytes + 2.
    size_t cut = limitBytes - 1;
    // Byte `cut` is where the kept part ends; while it is a continuation byte, the character before it would
    // be split: move back to that character's first byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

// `pos` must lie inside the text, since its byte is read before any length test.
size_t wellFormedUtf8Length(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be overlong; after ED, one above 9F would encode
        // a surrogate, so ED A0 80 gives 0.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // The same narrowing for four bytes: F0 needs at least 90 to avoid an overlong form, and
        // F4 at most 8F to stay within U+10FFFF.
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length comparison must stay first: it keeps the reads of the following bytes inside the
    // text.
    if (text.size() - pos < length || byte(pos + 1) < low || byte(pos + 1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string decimalText(int64_t value) {
    // The longest value, the int64 minimum, takes 20 characters, so the conversion always fits.
    // to_chars writes no terminator, hence the end pointer below.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace vel
