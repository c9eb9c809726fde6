/*
 * Pins down the text helpers, mostly with tables of inputs and exact results: conversion between
 * UTF-8, UTF-32 and UTF-16, white space, ASCII case, UTF-8 validation and decimal output. Two
 * attitudes to UTF-8 stand side by side. The converters are lenient and decode overlong forms and
 * surrogates as they stand, while wellFormedUtf8Length rejects both. A change that makes one
 * behave like the other breaks tests here.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vel {
namespace {

// Takes byte values as ints so that tables can list bytes above 0x7F, and zero bytes, without
// casts or string escapes.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(Utf8ToUtf32, DecodesAndReplacesMalformedSequences) {
    struct Case {
        std::string input;
        std::u32string expected;
    };
    const Case cases[] = {
        {bytes({0x41, 0xE2, 0x82, 0xAC}), U"A\u20AC"},
        {"", U""},
        // A bad sequence consumes its announced length, the A included.
        {bytes({0xC3, 0x41}), U"\uFFFD"},
        {bytes({0xE2, 0x41, 0x42, 0x43}), U"\uFFFDC"},
        {bytes({0x80, 0x41}), U"\uFFFDA"},
        {bytes({0xFF, 0x41}), U"\uFFFDA"},
        {bytes({0xF8, 0x80}), U"\uFFFD\uFFFD"},
        // Cut off by the end: one replacement, the rest dropped.
        {bytes({0x41, 0xE2, 0x82}), U"A\uFFFD"},
        {bytes({0x41, 0xF0}), U"A\uFFFD"},
        {bytes({0xE2, 0x41}), U"\uFFFD"},
        // No range checks: overlong forms, surrogates and 21-bit values decode as they stand.
        {bytes({0xC0, 0x80}), std::u32string(1, U'\0')},
        {bytes({0xED, 0xA0, 0x80}), std::u32string(1, char32_t{0xD800})},
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), std::u32string(1, char32_t{0x1FFFFF})},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), U"\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf32(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(Utf8ToWide, WritesSurrogatePairsAndReplacesWhatUtf16CannotHold) {
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(utf8ToWide(bytes({0xF0, 0x9F, 0x98, 0x80})), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(utf8ToWide(""), u"");
    // The last 0xC3 has no continuation byte, so the replacement made for malformed input must
    // reach the UTF-16 result as well.
    EXPECT_EQ(utf8ToWide(bytes({0x41, 0xC3, 0xA9, 0xC3})), (std::u16string{0x41, 0xE9, 0xFFFD}));
    // An encoded surrogate passes unchanged; values above U+10FFFF have no UTF-16 form.
    EXPECT_EQ(utf8ToWide(bytes({0xED, 0xA0, 0x80})), (std::u16string{0xD800}));
    // These bytes decode to 0x110000, the first value too large for a surrogate pair; the next
    // line checks 0x10FFFF, the last one that fits.
    EXPECT_EQ(utf8ToWide(bytes({0xF4, 0x90, 0x80, 0x80})), (std::u16string{0xFFFD}));
    EXPECT_EQ(utf8ToWide(bytes({0xF4, 0x8F, 0xBF, 0xBF})), (std::u16string{0xDBFF, 0xDFFF}));
}

TEST(CodePointToUtf8, EncodesByMagnitude) {
    // The rows cover each encoded length from one to four bytes. 0x7FF is the largest two-byte
    // value: its upper five bits give 0xDF and its lower six give 0xBF. Values that need more than
    // 21 bits come out as the bytes of U+FFFD.
    const std::pair<char32_t, std::string> cases[] = {
        {0x41, "A"},
        {0x00, std::string(1, '\0')},
        {0xE9, bytes({0xC3, 0xA9})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xFFFD, bytes({0xEF, 0xBF, 0xBD})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x1FFFFF, bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        // No lead byte exists beyond 21 bits.
        {0x200000, bytes({0xEF, 0xBF, 0xBD})},
        {0xFFFFFFFF, bytes({0xEF, 0xBF, 0xBD})},
    };
    for (const auto& [codePoint, expected] : cases) {
        // The cast prints the code point as a hex number; C++20 deletes stream output of char32_t
        // to a narrow stream.
        EXPECT_EQ(codePointToUtf8(codePoint), expected) << std::hex << static_cast<std::uint32_t>(codePoint);
    }
}

TEST(CodePointToUtf8, SplittingAndEncodingAgainGivesTheTextBack) {
    // The surrogate and the 21-bit value come back because neither direction checks ranges.
    // Overlong input would not: C0 80 decodes to 0, which is encoded as a single zero byte.
    const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\xA0\x80 \xF7\xBF\xBF\xBF";
    std::string rebuilt;
    for (char32_t c : utf8ToUtf32(text)) rebuilt += codePointToUtf8(c);
    EXPECT_EQ(rebuilt, text);
}

TEST(WhiteSpace, CollapseAndTrim) {
    struct Case {
        std::string input;
        std::string collapsed;
        std::string trimmed;
    };
    // collapseSpaces turns each inner run of white space into one space and drops runs at the
    // ends, while trimWhitespace leaves inner runs as they are. The NUL rows pass a length of 4,
    // since a plain literal would stop at the zero byte.
    const Case cases[] = {
        {"\tSave  \nas\r", "Save as", "Save  \nas"},
        {" \t\n\v\f\r", "", ""},
        {"", "", ""},
        {"one", "one", "one"},
        {"a\v\fb", "a b", "a\v\fb"},
        // A no-break space is not ASCII white space.
        {"\xC2\xA0x \xC2\xA0", "\xC2\xA0x \xC2\xA0", "\xC2\xA0x \xC2\xA0"},
        {std::string("a\0 b", 4), std::string("a\0 b", 4), std::string("a\0 b", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collapseSpaces(c.input), c.collapsed) << testing::PrintToString(c.input);
        EXPECT_EQ(trimWhitespace(c.input), c.trimmed) << testing::PrintToString(c.input);
    }
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
    // The symbols [ @ ` { border the two letter ranges, so an off-by-one in a range check would
    // change one of them.
    EXPECT_EQ(toLowerAscii("Hello, W\xC3\x89RLD 42 [@`{]"), "hello, w\xC3\x89rld 42 [@`{]");
    EXPECT_EQ(toUpperAscii("hello \xC3\xA9 z"), "HELLO \xC3\xA9 Z");
    EXPECT_TRUE(equalsIgnoreAsciiCase("--LOG", "--log"));
    // These are the two cases of an accented letter; their last bytes differ by 0x20, just as
    // ASCII cases do, yet must not match.
    EXPECT_FALSE(equalsIgnoreAsciiCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(equalsIgnoreAsciiCase("log", "logs"));
    // '@' and '`' sit next to the letters and must not fold into them.
    EXPECT_FALSE(equalsIgnoreAsciiCase("@", "`"));
    EXPECT_TRUE(startsWithIgnoreAsciiCase("Velmaron-Player", "velmaron"));
    EXPECT_FALSE(startsWithIgnoreAsciiCase("vel", "velmaron"));
    // Covers every byte value, including those from 128 up, which are negative where char is
    // signed.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        EXPECT_EQ(isAsciiSpace(ch), c == ' ' || (c >= 9 && c <= 13)) << c;
    }
}

TEST(WellFormedUtf8Length, AcceptsOnlyShortestFormsOfScalarValues) {
    struct Case {
        std::string text;
        size_t pos;
        size_t length;
    };
    // A length of 0 means no well-formed multi-byte sequence starts at pos, which includes plain
    // ASCII. E0 9F BF is overlong because it carries 0x7FF, which fits in two bytes; F0 8F BF BF
    // carries 0xFFFF, which fits in three.
    const Case cases[] = {
        {"a\xC3\xA9", 1, 2},
        {"\xE2\x82\xAC", 0, 3},
        {"\xED\x9F\xBF", 0, 3},      // U+D7FF, just below the surrogates
        {"\xF4\x8F\xBF\xBF", 0, 4},  // U+10FFFF
        {"a", 0, 0},
        {"\x80", 0, 0},
        {"\xC0\x80", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xE2\x82", 0, 0},          // cut off by the end
        {"\xE2\x28\xA1", 0, 0},      // bad continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(wellFormedUtf8Length(c.text, c.pos), c.length) << c.pos << " " << c.text;
}

TEST(DecimalText, WritesPlainDigits) {
    EXPECT_EQ(decimalText(0), "0");
    EXPECT_EQ(decimalText(-42), "-42");
    // INT64_MIN has no positive counterpart in 64 bits, so code that negates first and then writes
    // digits would overflow.
    EXPECT_EQ(decimalText(INT64_MIN), "-9223372036854775808");
}

}  // namespace
}  // namespace vel
