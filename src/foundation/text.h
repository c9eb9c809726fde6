#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text is UTF-8 everywhere inside the program. These conversions are lenient: they never fail, and each
// malformed sequence becomes U+FFFD. (The JSON parser refuses bad UTF-8 and the JSON writer replaces it byte by
// byte: each of those rules stays with its own user.) Case and white-space helpers are ASCII-only on purpose:
// the GUI toolkit switches the process locale, which must not change how names compare.
namespace vel {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Code points of a UTF-8 text. A malformed sequence gives one U+FFFD and consumes the length its lead byte
// announced; a sequence cut off by the end gives one U+FFFD and ends the text. Overlong forms and encoded
// surrogates are decoded as they stand, so every code point survives utf8ToUtf32 then codePointToUtf8.
std::u32string utf8ToUtf32(std::string_view text);

// UTF-16 of a UTF-8 text (for interfaces that take it), with U+FFFD for malformed input and for code points
// above U+10FFFF, which have no UTF-16 form.
std::u16string utf8ToWide(std::string_view text);

// The 1 to 4 bytes of one code point, any value up to 0x1FFFFF (surrogates included); larger values give
// U+FFFD.
std::string codePointToUtf8(char32_t codePoint);

// ASCII white space: space and tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char toLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies with only the ASCII letters changed; every other byte (including all of multi-byte UTF-8) is kept.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Byte-wise equality that ignores the case of ASCII letters only.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);

// Every run of ASCII white space replaced by one blank, runs at both ends removed (crop, label and section
// names). Bytes of multi-byte characters, such as a no-break space, are never white space.
std::string collapseSpaces(std::string_view text);

// A copy without leading and trailing ASCII white space.
std::string trimWhitespace(std::string_view text);

// The text as it stands when it has at most `limitBytes` bytes (limitBytes at least 1); otherwise its first
// limitBytes - 1 bytes, fewer so that no UTF-8 character is split, followed by "…".
std::string cutWithEllipsis(std::string_view text, size_t limitBytes);

// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence starting at `pos`, or 0 for anything else: an
// ASCII or stray byte, an overlong form, a surrogate, a value above U+10FFFF, a sequence cut off by the end.
// The strict JSON reader and writer use it; the lenient conversions above do not.
size_t wellFormedUtf8Length(std::string_view text, size_t pos);

// Plain decimal digits with a leading minus when negative; independent of the process locale.
std::string decimalText(int64_t value);

}  // namespace vel
