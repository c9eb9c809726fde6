/*
 * Pins down the exact text the JSON writer produces for numbers, strings, member order and both
 * layouts. Two small helpers turn the appending writeNumber and writeString into functions that
 * return a string, while whole values go through dump. The round-trip test also uses the parser,
 * so a failure there can come from either side.
 */
#include "foundation/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "foundation/json_parser.h"

namespace vel::json {
namespace {

std::string numberText(double number) {
    std::string out;
    writeNumber(out, number);
    return out;
}

std::string stringText(std::string_view text) {
    std::string out;
    writeString(out, text);
    return out;
}

TEST(JsonWriter, WritesNumbersShortestInPlainOrScientificForm) {
    struct Case {
        double number;
        const char* text;
    };
    // The shorter form wins and a tie stays plain: 10000 and 1e+04 both take five characters, so
    // 10000 is kept, while 100000 takes six against five for 1e+05.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {100.0, "100"},
        {10000.0, "10000"},
        {100000.0, "1e+05"},
        {123456.0, "123456"},
        {-123456.0, "-123456"},
        {1234500000.0, "1234500000"},
        {12345000000.0, "1.2345e+10"},
        {0.001, "0.001"},
        {0.0001, "1e-04"},
        {0.00012, "0.00012"},
        {0.000012, "1.2e-05"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-0.25, "-0.25"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {-1.5e-300, "-1.5e-300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        // Plain form above 2^53 writes the exact integer of the double, not the digits padded with zeros.
        {9007199254740993.0 * 4, "36028797018963968"},
        {123456789012345678.0, "123456789012345680"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.number), c.text) << c.text;
    }
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackBitForBit) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns reach all exponents, which random values from a range would not.
        // Infinities and NaNs are skipped because they are written as null.
        const double number = std::bit_cast<double>(random());
        if (!std::isfinite(number)) {
            continue;
        }
        const std::string text = numberText(number);
        Value back;
        ParseError error;
        ASSERT_TRUE(parse(text, back, &error)) << text << ": " << error.message;
        // Bits are compared because -0.0 == 0.0 would hide a lost sign.
        ASSERT_EQ(std::bit_cast<uint64_t>(back.numberValue), std::bit_cast<uint64_t>(number)) << text;
    }
}

TEST(JsonWriter, EscapesStringsAndReplacesBadUtf8) {
    struct Case {
        std::string bytes;
        std::string literal;
    };
    // Each byte that is not part of a valid sequence becomes its own U+FFFD: the cut-off E2 82
    // gives two, the encoded surrogate ED A0 80 three. Literals are split after \xFF because a
    // following B would be read as another hex digit.
    const Case cases[] = {
        {"A\"\\/\n\x01\x7F", "\"A\\\"\\\\/\\n\\u0001\x7F\""},
        {"\b\t\f\r\x1F", "\"\\b\\t\\f\\r\\u001f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"A\xFF"
         "B",
         "\"A\xEF\xBF\xBD"
         "B\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringText(c.bytes), c.literal);
    }
}

TEST(JsonWriter, SortsMembersByUnsignedBytesShorterFirst) {
    Value v;
    v["b"] = Value(1);
    v["a"] = Value(2);
    v["B"] = Value(3);
    v["ab"] = Value(4);
    v["\xC3\xA9"] = Value(5);
    // Compared as signed chars, 0xC3 would be negative and sort first; as an unsigned byte it
    // comes last.
    EXPECT_EQ(dump(v, false, 4), "{\"B\":3,\"a\":2,\"ab\":4,\"b\":1,\"\xC3\xA9\":5}");
    EXPECT_EQ(v.members[0].first, "b") << "writing does not reorder the object itself";
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
    Value array;
    array.push_back(Value(true));
    array.push_back(Value());
    array.push_back(Value());
    // Turns the last null into an empty object in place.
    array.elements.back().asObject();
    EXPECT_EQ(dump(array, false, 4), "[true,null,{}]");

    Value object;
    object["b"] = Value(1);
    object["a"].push_back(Value(true));
    object["a"].push_back(Value());
    EXPECT_EQ(dump(object, true, 2), "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}\n");
    EXPECT_EQ(dump(object, true, 0), "{\n\"a\": [\ntrue,\nnull\n],\n\"b\": 1\n}\n");
    // A negative indent acts as 0: the line breaks stay, only the leading spaces go.
    EXPECT_EQ(dump(object, true, -3), dump(object, true, 0));

    Value empty;
    empty.asArray();
    // In the pretty layout even an empty container puts its closing bracket on a line of its own.
    EXPECT_EQ(dump(empty, true, 4), "[\n]\n");
    Value nested;
    nested["x"].asObject();
    EXPECT_EQ(dump(nested, true, 4), "{\n    \"x\": {\n    }\n}\n");
    EXPECT_EQ(dump(Value("s"), true, 4), "\"s\"\n");
}

}  // namespace
}  // namespace vel::json
