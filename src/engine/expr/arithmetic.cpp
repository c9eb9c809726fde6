/*
 * Evaluates arithmetic written as text and turns results back into text. toNumber runs one
 * ArithmeticParser over the text: parseSum calls parseProduct, which calls parseUnary, which
 * reaches parseNumber or, at a bracket, parseSum again, all moving one shared position forward.
 * These methods stop at the first character they cannot use without calling it an error, so
 * toNumber checks afterwards that nothing is left over. normalizeNumber formats what toNumber
 * yields.
 */
#include "engine/expr/arithmetic.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "foundation/text.h"

namespace vel::expr {

namespace {

constexpr std::string_view kNotANumber = "not a number";

// The expression language's white space: vertical tab and form feed are not part of it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads digits and at most one point, as collected by parseNumber. from_chars does not depend on the
// process locale, which the UI toolkit may switch to one with a decimal comma.
double readDecimal(std::string_view digits) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Out of range is either too large (an integer part other than zeros) or too small to be told
        // from zero; give what a C reader would give.
        std::string_view whole = digits.substr(0, digits.find('.'));
        bool large = whole.find_first_not_of('0') != std::string_view::npos;
        return large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

}  // namespace

void ArithmeticParser::fail(std::string_view message) {
    // Keeps the innermost cause while the callers unwind: in "(1/0" the division records its error
    // first, and the "missing )" that parseUnary then reports is dropped.
    if (error.empty()) {
        error = message;
    }
}

void ArithmeticParser::skipSpace() {
    while (position < text.size() && isSpace(text[position])) {
        ++position;
    }
}

bool ArithmeticParser::parseSum(double& value) {
    if (!parseProduct(value)) {
        return false;
    }
    for (;;) {
        skipSpace();
        if (atEnd()) {
            return true;
        }
        char op = text[position];
        if (op != '+' && op != '-') {
            // Not an error at this level: the character may be the ")" that parseUnary is waiting
            // for, or trailing text that toNumber refuses.
            return true;
        }
        ++position;
        double operand = 0.0;
        if (!parseProduct(operand)) {
            return false;
        }
        // Folding into value at once groups from the left: "10 - 4 - 3" goes 10, 6, 3.
        value = op == '+' ? value + operand : value - operand;
    }
}

bool ArithmeticParser::parseProduct(double& value) {
    if (!parseUnary(value)) {
        return false;
    }
    for (;;) {
        skipSpace();
        if (atEnd()) {
            return true;
        }
        char op = text[position];
        if (op != '*' && op != '/' && op != '%') {
            return true;
        }
        ++position;
        double operand = 0.0;
        if (!parseUnary(operand)) {
            return false;
        }
        if (op == '*') {
            value *= operand;
        } else if (op == '/') {
            if (operand == 0.0) {
                fail("division by zero");
                return false;
            }
            value /= operand;
        } else {
            if (operand == 0.0) {
                fail("remainder by zero");
                return false;
            }
            // fmod takes the sign of the left operand, so "-7 % 3" gives -1, and it works on
            // fractions too.
            value = std::fmod(value, operand);
        }
    }
}

bool ArithmeticParser::parseUnary(double& value) {
    skipSpace();
    if (!atEnd() && (text[position] == '-' || text[position] == '(')) {
        // Both kinds of nesting recurse through here, so one counter bounds them together; it is
        // lowered again on the way out, so brackets side by side do not add up.
        if (depth >= maxDepth) {
            fail("brackets or minus signs nested too deeply");
            return false;
        }
        ++depth;
        bool ok = false;
        if (text[position] == '-') {
            ++position;
            ok = parseUnary(value);
            if (ok) {
                value = -value;
            }
        } else {
            ++position;
            ok = parseSum(value);
            skipSpace();
            if (ok && !atEnd() && text[position] == ')') {
                ++position;
            } else {
                fail("missing )");
                ok = false;
            }
        }
        --depth;
        return ok;
    }
    if (!parseNumber(value)) {
        fail(kNotANumber);
        return false;
    }
    return true;
}

bool ArithmeticParser::parseNumber(double& value) {
    skipSpace();
    std::string digits;
    bool sawDigit = false;
    bool sawPoint = false;
    while (position < text.size()) {
        char c = text[position];
        if (isAsciiDigit(c)) {
            digits += c;
            sawDigit = true;
        } else if (c == '.' && !sawPoint) {
            digits += c;
            sawPoint = true;
        } else if (c == ',') {
            if (!sawDigit) {
                return false;
            }
            // A thousands separator only between digits; otherwise the comma ends the number.
            if (position + 1 >= text.size() || !isAsciiDigit(text[position + 1])) {
                break;
            }
        } else {
            break;
        }
        // A separator comma also gets here without having been added to digits, so "1,234" is
        // collected as 1234. Group length is not checked: "1,2" reads as 12.
        ++position;
    }
    if (!sawDigit) {
        return false;
    }
    // Only a "%" directly after the number is swallowed: "50%" is 50, while in "7 % 3" the space
    // leaves the sign for parseProduct as the remainder operator.
    if (position < text.size() && text[position] == '%') {
        ++position;
    }
    value = readDecimal(digits);
    return true;
}

bool toNumber(std::string_view text, double& value, std::string* error) {
    ArithmeticParser parser(text);
    double result = 0.0;
    if (parser.parseSum(result)) {
        parser.skipSpace();
        if (parser.atEnd()) {
            value = result;
            return true;
        }
    }
    // An empty error lets a caller such as a condition fall back to comparing plain text, while a
    // broken calculation is still reported. Leftover text, as in "5 apples", records no error and
    // so ends up empty too.
    if (error) {
        *error = parser.error == kNotANumber ? std::string() : parser.error;
    }
    return false;
}

std::string normalizeNumber(std::string_view text) {
    double value = 0.0;
    if (!toNumber(text, value)) {
        return std::string(text);
    }
    if (!std::isfinite(value)) {
        return "0";
    }
    char buffer[64];
    double rounded = std::round(value);
    // Below 9e15 a double still holds whole numbers exactly and the cast to 64 bits cannot
    // overflow. "2.9999999999" is 1e-10 away from 3 and becomes "3"; a negative zero comes out as
    // "0".
    if (std::fabs(value - rounded) < 1e-9 && std::fabs(value) < 9e15) {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(rounded));
        (void)ec;
        return std::string(buffer, end);
    }
    // Ten significant digits, exponent form where printf's %.10g would choose it.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
    (void)ec;
    return std::string(buffer, end);
}

}  // namespace vel::expr
