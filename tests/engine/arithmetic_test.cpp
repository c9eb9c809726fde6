/*
 * Checks the evaluator toNumber and the canonicaliser normalizeNumber against two tables of input
 * and expected result. The table walks are plain functions, because each runs twice: under the
 * locale the process has at that point, and again under one whose decimal separator is a comma.
 * Separate tests cover the optional error parameter and the nesting limit. Failure messages quote
 * the input text of the row, so a broken row can be found directly.
 */
#include "engine/expr/arithmetic.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using vel::expr::normalizeNumber;
using vel::expr::toNumber;

struct NumberCase {
    const char* text;
    bool ok;
    double value;       // when ok
    const char* error;  // when not ok
};

// The percent sign has two readings. Set off by spaces between operands it is a remainder, so 10 %
// 4 gives 2, and the result takes the sign of the dividend, so -7 % 3 gives -1. Directly after a
// number it leaves the value alone, so 50% gives 50, and 10%4 fails. Failures with an empty error
// are plain "not a number" results without a message of their own.
const NumberCase kNumberCases[] = {
    {"1 + 2 * 3", true, 7, ""},
    {"(1 + 2) * 3", true, 9, ""},
    {"10 - 2 - 3", true, 5, ""},
    {"8 / 2 / 2", true, 2, ""},
    {"2 - -3", true, 5, ""},
    {"2--3", true, 5, ""},
    {"-2 * 3", true, -6, ""},
    {"--5", true, 5, ""},
    {"((2))", true, 2, ""},
    {" \t12\r\n", true, 12, ""},
    {"\f12", false, 0, ""},
    {"3.25", true, 3.25, ""},
    {"7 % 3", true, 1, ""},
    {"-7 % 3", true, -1, ""},
    {"5.5 % 2", true, 1.5, ""},
    {"1,234.5", true, 1234.5, ""},
    {"1,2,3", true, 123, ""},
    {"1,5", true, 15, ""},  // a comma is a thousands separator, never a decimal point
    {",5", false, 0, ""},
    {"1,,2", false, 0, ""},
    {"1, 2", false, 0, ""},
    {"50%", true, 50, ""},
    {"10 % 4", true, 2, ""},
    {"10%4", false, 0, ""},
    {".5", true, 0.5, ""},
    {"5.", true, 5, ""},
    {".", false, 0, ""},
    {"1.2.3", false, 0, ""},
    {"+5", false, 0, ""},
    {"1e3", false, 0, ""},
    {"abc", false, 0, ""},
    {"", false, 0, ""},
    {"(abc)", false, 0, ""},
    {"1 +", false, 0, ""},
    {"1/0", false, 0, "division by zero"},
    {"1/(1-1)", false, 0, "division by zero"},
    {"1 % 0", false, 0, "remainder by zero"},
    {"(1+2", false, 0, "missing )"},
    {"2*(3", false, 0, "missing )"},
    {"(1/0", false, 0, "division by zero"},  // the first error stays
};

void checkNumberTable() {
    for (const NumberCase& row : kNumberCases) {
        SCOPED_TRACE(std::string("text: \"") + row.text + "\"");
        double value = -12345.0;
        // Pre-filled so that a failing row with an empty expected error proves toNumber clears the
        // string instead of leaving it alone.
        std::string error = "untouched";
        bool ok = toNumber(row.text, value, &error);
        EXPECT_EQ(ok, row.ok);
        if (row.ok) {
            EXPECT_DOUBLE_EQ(value, row.value);
        } else {
            EXPECT_EQ(value, -12345.0) << "a failure must not store a value";
            EXPECT_EQ(error, row.error);
        }
    }
}

struct NormalizeCase {
    const char* text;
    const char* expected;
};

// Text that does not evaluate comes back unchanged, which is why 9e15 stays as typed: exponents
// are not accepted on input. Fractions keep ten significant digits without trailing zeros, so
// 2.0000000001, which has eleven, becomes 2.
const NormalizeCase kNormalizeCases[] = {
    {"3", "3"},
    {"2.50", "2.5"},
    {"1/3", "0.3333333333"},
    {"10 / 4", "2.5"},
    {"0.1 + 0.2", "0.3"},
    {"2.0000000001", "2"},
    {"-0", "0"},
    {"-2.5", "-2.5"},
    {"-3.0", "-3"},
    {"1,234.5", "1234.5"},
    {"9e15", "9e15"},
    {"hello", "hello"},
    {"1/0", "1/0"},
    {"8999999999999999", "8999999999999999"},
    {"9000000000000000", "9e+15"},  // the integer limit is exclusive
    {"12345678901.5", "1.23456789e+10"},
    {"0.00001234", "1.234e-05"},
    {"1234567.891", "1234567.891"},
    {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
     "0"},
};

void checkNormalizeTable() {
    for (const NormalizeCase& row : kNormalizeCases) {
        EXPECT_EQ(normalizeNumber(row.text), row.expected) << "text: \"" << row.text << "\"";
    }
    // 310 digits overflow a double; the infinite value is written as 0.
    EXPECT_EQ(normalizeNumber(std::string(310, '9')), "0");
}

TEST(Arithmetic, NumberTable) { checkNumberTable(); }

TEST(Arithmetic, NormalizeTable) { checkNormalizeTable(); }

TEST(Arithmetic, ErrorOutParameterIsOptional) {
    double value = 0;
    EXPECT_FALSE(toNumber("1/0", value));
    EXPECT_TRUE(toNumber("4", value));
    EXPECT_EQ(value, 4);
}

// The UI toolkit switches the process locale; number reading and writing must not follow it.
TEST(Arithmetic, TablesHoldUnderCommaDecimalLocale) {
    // The destructor also runs when the test leaves early through GTEST_SKIP or ASSERT, so later
    // tests do not inherit the locale. The name is copied into a string because a later setlocale
    // call may overwrite the returned buffer.
    struct RestoreLocale {
        std::string previous = std::setlocale(LC_ALL, nullptr);
        ~RestoreLocale() { std::setlocale(LC_ALL, previous.c_str()); }
    } restore;
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) {
        GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/bootstrap generates de_DE.UTF-8)";
    }
    // A locale that kept the decimal point would let both tables pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << chosen;
    checkNumberTable();
    checkNormalizeTable();
}

TEST(Arithmetic, NestingIsBounded) {
    using vel::expr::ArithmeticParser;
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "1" +
               std::string(static_cast<std::size_t>(depth), ')');
    };
    double value = 0;
    std::string error;
    EXPECT_TRUE(toNumber(nested(ArithmeticParser::maxDepth), value, &error));
    EXPECT_EQ(value, 1);
    // One level too many, then two long inputs that would recurse 100000 deep without the limit.
    // The last has no closing brackets at all, yet must report the depth and not "missing )".
    for (const std::string& text : {nested(ArithmeticParser::maxDepth + 1), std::string(100000, '-') + "1",
                                    std::string(100000, '(')}) {
        EXPECT_FALSE(toNumber(text, value, &error));
        EXPECT_EQ(error, "brackets or minus signs nested too deeply");
        EXPECT_EQ(normalizeNumber(text), text);
    }
}

}  // namespace
