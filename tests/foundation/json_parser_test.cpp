/*
 * Checks the JSON parser through tables of texts: refused ones with the exact message and offset,
 * accepted ones with the value they give. Accepted values are mostly compared by writing them back
 * with dump in compact form, so those tests depend on the writer as well. Further tests cover
 * number rounding, escapes, repeated keys and the nesting limit, and the last one sends a larger
 * document through parser and writer and back.
 */
#include "foundation/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/json_writer.h"

namespace vel::json {
namespace {

TEST(JsonParser, ReportsEachErrorAtItsOffset) {
    struct Case {
        // A std::string and not a char pointer, because one case holds a NUL byte that would end a
        // C string early.
        std::string text;
        // Counted in bytes from the start of the text, not in characters.
        size_t offset;
        const char* message;
    };
    // The offset names the place where the text goes wrong, which depends on the error. "01" fails
    // at the digit after the zero, offset 1, but "1e400" is well formed and only too large, so it
    // is reported at its start, 0. Broken UTF-8 is reported at the first byte of its sequence. A
    // wrong low surrogate is reported behind its escape: the quote is byte 0, the two escapes fill
    // 1 to 12, so the offset is 13.
    const Case cases[] = {
        {"", 0, "unexpected end of input"},
        {"  ", 2, "unexpected end of input"},
        {"[ ", 2, "unexpected end of input"},
        {"{\"a\":", 5, "unexpected end of input"},
        {"+1", 0, "unexpected character"},
        {"\xEF\xBB\xBF{}", 0, "unexpected character"},
        {"[1,]", 3, "unexpected character"},
        {"{\"a\":}", 5, "unexpected character"},
        {"'a'", 0, "unexpected character"},
        {"tru", 0, "invalid literal"},
        {"[nul]", 1, "invalid literal"},
        {"falsE", 0, "invalid literal"},
        {"truex", 4, "unexpected characters after the JSON value"},
        {"{} {}", 3, "unexpected characters after the JSON value"},
        {"[truex]", 5, "expected ',' or ']' in array"},
        {"[1 2]", 3, "expected ',' or ']' in array"},
        {"[1", 2, "expected ',' or ']' in array"},
        {"\"a", 2, "unterminated string"},
        {"\"a\\", 3, "unterminated escape sequence"},
        {"\"\\x\"", 2, "invalid escape sequence"},
        {"\"\\U0041\"", 2, "invalid escape sequence"},
        {"\"a\tb\"", 2, "unescaped control character in string"},
        {std::string("\"a\0\"", 4), 2, "unescaped control character in string"},
        {"\"\\u12\"", 3, "incomplete Unicode escape"},
        {"\"\\uD83D\\u00\"", 9, "incomplete Unicode escape"},
        {"\"\\u12G4\"", 5, "invalid hexadecimal digit in Unicode escape"},
        {"\"\\uD83D\\uDG00\"", 10, "invalid hexadecimal digit in Unicode escape"},
        {"\"\\uD83D\"", 7, "high surrogate is not followed by a low surrogate"},
        {"\"\\uD83Dx\\uDE00\"", 7, "high surrogate is not followed by a low surrogate"},
        {"\"\\uDE00\"", 7, "unexpected low surrogate"},
        {"\"\\uD83D\\u0041\"", 13, "invalid low surrogate"},
        {"\"\\uD83D\\uD83D\"", 13, "invalid low surrogate"},
        {"\"\xC0\x80\"", 1, "invalid UTF8 string"},
        {"\"a\xED\xA0\x80\"", 2, "invalid UTF8 string"},
        {"\"\xF4\x90\x80\x80\"", 1, "invalid UTF8 string"},
        {"\"\xF0\x8F\xBF\xBF\"", 1, "invalid UTF8 string"},
        {"\"\xE0\x9F\xBF\"", 1, "invalid UTF8 string"},
        {"\"\xE2\x82\"", 1, "invalid UTF8 string"},
        {"\"\xE2\x82", 1, "invalid UTF8 string"},
        {"\"\x80\"", 1, "invalid UTF8 string"},
        {"\"\xF5\x80\x80\x80\"", 1, "invalid UTF8 string"},
        {"-", 1, "incomplete number"},
        {"[-", 2, "incomplete number"},
        {"01", 1, "leading zero in number"},
        {"-00", 2, "leading zero in number"},
        {"-a", 1, "invalid number"},
        {"[-]", 2, "invalid number"},
        {"1.", 2, "fraction has no digits"},
        {"1.e5", 2, "fraction has no digits"},
        {"1e+", 3, "exponent has no digits"},
        {"1e", 2, "exponent has no digits"},
        {"[1E-x]", 4, "exponent has no digits"},
        {"1e400", 0, "number is outside the supported range"},
        {"[-1e400]", 1, "number is outside the supported range"},
        {"1e-400", 0, "number is outside the supported range"},
        {"{", 1, "expected a string key in object"},
        {"{1:2}", 1, "expected a string key in object"},
        {"{\"a\":1,}", 7, "expected a string key in object"},
        {"{\"a\":1,", 7, "expected a string key in object"},
        {"{\"a\" 1}", 5, "expected ':' after object key"},
        {"{\"a\"", 4, "expected ':' after object key"},
        {"{\"a\":1 \"b\":2}", 7, "expected ',' or '}' in object"},
        {"{\"a\":1", 6, "expected ',' or '}' in object"},
        {"{\"a\\q\":1}", 4, "invalid escape sequence"},
        // Only the first error is reported.
        {"[01, tru]", 2, "leading zero in number"},
    };
    for (const auto& c : cases) {
        // A value known beforehand, so that a parser which writes partial results into the output
        // before failing is noticed.
        Value out("unchanged");
        // Filled with old values to prove that a failure overwrites both fields.
        ParseError error{99, "stale"};
        EXPECT_FALSE(parse(c.text, out, &error)) << c.text;
        EXPECT_EQ(error.message, c.message) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(out.asString(), "unchanged") << "a failed parse leaves the output alone: " << c.text;
    }
}

TEST(JsonParser, AcceptsValidTextsOfEveryKind) {
    struct Case {
        const char* text;
        const char* compact;
    };
    // The expected text shows what the writer normalises: object members come out sorted by key,
    // "\/" loses its backslash, and numbers take their shortest form, so 4.9e-324 becomes 5e-324,
    // the same smallest double. "0e999999" is accepted although "1e400" is not, because zero stays
    // zero whatever the exponent.
    const Case cases[] = {
        {"  42 ", "42"},
        {" null", "null"},
        {"true", "true"},
        {"\t\r\nfalse\n", "false"},
        {"\"x\"", "\"x\""},
        {"-0", "-0"},
        {"4.9e-324", "5e-324"},
        {"0e999999", "0"},
        {"1E2", "100"},
        {"-1.5e-3", "-0.0015"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {" [ 1 , { \"b\" : [ ] , \"a\" : null } ] ", "[1,{\"a\":null,\"b\":[]}]"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\x7F\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\x7F\""},
    };
    for (const auto& c : cases) {
        Value out;
        ParseError error;
        ASSERT_TRUE(parse(c.text, out, &error)) << c.text << ": " << error.message << " at " << error.offset;
        // A successful parse leaves no message, so callers do not see an error next to a valid
        // value.
        EXPECT_TRUE(error.message.empty());
        EXPECT_EQ(dump(out, false, 4), c.compact) << c.text;
    }
    Value out;
    ASSERT_TRUE(parse("-0", out, nullptr));
    // -0.0 compares equal to 0.0, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(std::signbit(out.numberValue));
}

TEST(JsonParser, ConvertsNumbersToTheNearestDouble) {
    struct Case {
        const char* text;
        double expected;
    };
    // The cases reach the places where a quick conversion goes wrong: integers above 2^53 that no
    // longer fit exactly, a value just below the smallest normal double, the largest finite
    // double, and an integer of 31 digits that exceeds 64 bits.
    const Case cases[] = {
        {"0.1", 0.1},
        {"123456789012345", 123456789012345.0},
        {"123456789012345678", 123456789012345678.0},
        {"9007199254740993", 9007199254740992.0},  // tie goes to even
        {"-12", -12.0},
        {"1.5e3", 1500.0},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1000000000000000000000000000000", 1e30},
    };
    for (const auto& c : cases) {
        Value out;
        ASSERT_TRUE(parse(c.text, out, nullptr)) << c.text;
        // Compared exactly and not within a margin, since the nearest double is a single value.
        EXPECT_EQ(out.numberValue, c.expected) << c.text;
    }
}

TEST(JsonParser, DecodesEscapesAndKeepsValidUtf8) {
    Value out;
    // Mixes escapes with a raw euro sign, which must give the same bytes as its escaped form. The
    // surrogate pair joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
    ASSERT_TRUE(parse("\"\\u00e9\\u20AC\\uD83D\\uDE00\xE2\x82\xAC\\u0000\"", out, nullptr));
    // The length 13 is given because the text ends in a NUL: 2 + 3 + 4 + 3 + 1 bytes. Without it
    // the last byte would be lost from the expected string.
    EXPECT_EQ(out.stringValue, std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xAC\0", 13));
    ASSERT_TRUE(parse("\"\xF4\x8F\xBF\xBF\xED\x9F\xBF\"", out, nullptr)) << "U+10FFFF and U+D7FF are valid";
}

TEST(JsonParser, RepeatedKeyKeepsFirstPlaceAndTakesLastValue) {
    Value out;
    ASSERT_TRUE(parse("{\"a\":1,\"a\":2,\"b\":3}", out, nullptr));
    // The repeat replaces the value in place and adds no second member, so "b" moves up to index
    // 1.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.members[0].first, "a");
    EXPECT_EQ(out.members[0].second.getInt(0), 2);
    EXPECT_EQ(out.members[1].first, "b");

    // Large objects look keys up through an index; repeats must behave the same there.
    std::string text = "{";
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // "k5" and "k30" repeat earlier keys and "k40" is new, so the 40 members grow to 41. The two
    // repeats also change the type of the value, to a string and an array.
    text += "\"k5\":\"five\",\"k30\":[1],\"k40\":40}";
    ASSERT_TRUE(parse(text, out, nullptr));
    ASSERT_EQ(out.size(), 41u);
    EXPECT_EQ(out.members[5].first, "k5");
    EXPECT_EQ(out.members[5].second.asString(), "five");
    EXPECT_EQ(out.members[30].second.size(), 1u);
    EXPECT_EQ(out.members[40].first, "k40");
}

TEST(JsonParser, BoundsNestingDepthWithoutExhaustingTheStack) {
    // Builds a complete text with a 0 in the middle. The opening text may hold several brackets,
    // so the depth in levels is the count times the brackets in it.
    const auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += open;
        }
        text += "0";
        for (int i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    Value out;
    ParseError error;
    // The limit itself is still allowed, for arrays and objects alike.
    EXPECT_TRUE(parse(nested(kMaxNestingDepth, "[", "]"), out, &error)) << error.message;
    EXPECT_TRUE(parse(nested(kMaxNestingDepth, "{\"a\":", "}"), out, &error)) << error.message;

    EXPECT_FALSE(parse(nested(kMaxNestingDepth + 1, "[", "]"), out, &error));
    EXPECT_EQ(error.message, "nesting is too deep");
    // Offsets start at 0, so the bracket at index kMaxNestingDepth is the first one too many. The
    // error points at it and not at the end of the text.
    EXPECT_EQ(error.offset, static_cast<size_t>(kMaxNestingDepth));

    // These brackets are not closed either. The depth message, and not one about the end of input,
    // shows that parsing stops at the limit before reading the rest.
    EXPECT_FALSE(parse(std::string(100000, '['), out, &error));
    EXPECT_EQ(error.message, "nesting is too deep");
    // Arrays and objects alternate here, so the count has to be shared between both kinds.
    EXPECT_FALSE(parse(nested(100000, "{\"a\":[", "]}"), out, &error));
    EXPECT_EQ(error.message, "nesting is too deep");
    // Siblings do not add up: depth counts only open brackets.
    std::string wide = "[";
    // 2000 siblings of two levels inside one array: the depth stays at 3, while a counter that is
    // not lowered at a closing bracket would pass 4000.
    for (int i = 0; i < 2000; ++i) {
        wide += "[[]],";
    }
    // The loop leaves a trailing comma, which JSON does not allow, so a last element has to
    // follow.
    wide += "0]";
    EXPECT_TRUE(parse(wide, out, &error)) << error.message;
}

TEST(JsonParser, RoundTripsThroughTheWriter) {
    // A raw string, so the backslashes reach the parser as escapes and are not resolved by the
    // compiler.
    const char* text = R"({"version":14,"title":"Caf\u00e9 \ud83d\ude00 \"q\"","speed":1.25,
        "recording":{"version":4,"events":[{"t":"move","x":-12,"y":3e2,"d":0.1},
        {"t":"type","text":"a\tb\n\u0001\/"},{"t":"sleep","sec":1e-7,"rnd":[0.5,1.5]}]},
        "crops":[],"flags":[true,false,null],"big":1.7976931348623157e308,"tiny":5e-324,"neg":-0})";
    Value first;
    ParseError error;
    ASSERT_TRUE(parse(text, first, &error)) << error.message << " at " << error.offset;
    for (bool pretty : {false, true}) {
        const std::string written = dump(first, pretty, 2);
        Value second;
        ASSERT_TRUE(parse(written, second, &error)) << error.message << " at " << error.offset;
        // Both sides are compared as compact dumps and not with the source text, which the writer
        // does not reproduce: it sorts keys and rewrites numbers such as 3e2. Equal dumps show
        // that neither layout loses or changes a value.
        EXPECT_EQ(dump(second, false, 4), dump(first, false, 4));
    }
}

}  // namespace
}  // namespace vel::json
