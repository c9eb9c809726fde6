#include "engine/expr/conditions.h"

#include <array>

#include "engine/expr/arithmetic.h"
#include "foundation/text.h"

namespace vel::expr {

namespace {

// Tried in this order at every position, so that "<=" wins over "<" and "not in" over "in".
constexpr std::array<ComparisonOperator, 8> kOperators{{
    {"==", 2, false, false},
    {"!=", 2, false, false},
    {"<=", 2, false, false},
    {">=", 2, false, false},
    {"<", 1, false, false},
    {">", 1, false, false},
    {"not in", 6, true, true},
    {"in", 2, true, false},
}};

constexpr std::string_view kOneComparisonOnly =
    "one comparison only \xE2\x80\x94 write a single == != < > <= or >= (join two with and / or)";
constexpr std::string_view kLoneEquals = "use == to compare (= on its own is not an operator here)";
constexpr std::string_view kNothingToTest =
    "a condition needs something to test \xE2\x80\x94 a value on its own, or a comparison such as ${i} < 10";
constexpr std::string_view kNotANumberTail =
    " is not a number \xE2\x80\x94 < > <= >= compare numbers; use == or != for text";

bool isNameByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

// Whether text holds word at position with no name byte right before or after it.
bool wordAt(std::string_view text, std::size_t position, std::string_view word) {
    if (text.substr(position, word.size()) != word) {
        return false;
    }
    std::size_t end = position + word.size();
    return (position == 0 || !isNameByte(text[position - 1])) && (end == text.size() || !isNameByte(text[end]));
}

// The index of the "}" that closes the reference starting with "${" at start, or npos. Nested references
// count, as in the Player's variable expansion.
std::size_t closingBrace(std::string_view text, std::size_t start) {
    int depth = 0;
    std::size_t i = start;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            ++depth;
            i += 2;
            continue;
        }
        if (text[i] == '}') {
            if (depth == 1) {
                return i;
            }
            --depth;
        }
        ++i;
    }
    return std::string_view::npos;
}

// Calls look(i) for every byte outside quoted stretches, outside brackets and outside ${...} references,
// stopping (and returning false) when look does. A reference is one opaque operand: a variable named
// sign-in-button or colour-or-size must not be split at its "in" or "or". A "${" without its "}" is plain
// text.
template <typename Look>
bool scanTopLevel(std::string_view text, Look look) {
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c) {
                j += (c == '"' && text[j] == '\\') ? 2 : 1;
            }
            i = j + 1;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            std::size_t close = closingBrace(text, i);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            --depth;
        } else if (depth == 0 && !look(i)) {
            return false;
        }
        ++i;
    }
    return true;
}

std::size_t findJoiningWord(std::string_view text, std::string_view word) {
    std::size_t found = std::string_view::npos;
    scanTopLevel(text, [&](std::size_t i) {
        if (wordAt(text, i, word)) {
            found = i;
            return false;
        }
        return true;
    });
    return found;
}

std::string_view trimView(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool isFalsy(std::string_view value) { return value.empty() || value == "0" || value == "\"\"" || value == "''"; }

bool compareNumbers(std::string_view op, double left, double right) {
    if (op == "==") return left == right;
    if (op == "!=") return left != right;
    if (op == "<") return left < right;
    if (op == ">") return left > right;
    if (op == "<=") return left <= right;
    return left >= right;
}

// One test: a comparison or a single value.
bool evaluateTest(std::string_view test, const Resolver& resolver, bool& result, std::string& error) {
    std::string leftText;
    std::string rightText;
    const ComparisonOperator* op = nullptr;
    bool negated = false;
    if (!splitComparison(test, leftText, rightText, op, negated, error)) {
        return false;
    }
    std::string leftError;
    std::string rightError;
    std::string left = evaluateValue(leftText, resolver, &leftError);
    std::string right = evaluateValue(rightText, resolver, &rightError);
    if (!rightError.empty() || !leftError.empty()) {
        error = rightError.empty() ? leftError : rightError;
        return false;
    }
    if (!op) {
        result = isFalsy(trim(left)) == negated;
        return true;
    }
    // A pair of quotes written as a side stands for the empty text.
    if (left == "\"\"" || left == "''") left.clear();
    if (right == "\"\"" || right == "''") right.clear();
    if (op->word) {
        result = (right.find(left) != std::string::npos) != op->negates;
        return true;
    }
    double leftNumber = 0.0;
    double rightNumber = 0.0;
    bool leftIsNumber = toNumber(left, leftNumber, &leftError);
    bool rightIsNumber = toNumber(right, rightNumber, &rightError);
    if (!leftError.empty() || !rightError.empty()) {
        error = leftError.empty() ? rightError : leftError;
        return false;
    }
    if (leftIsNumber && rightIsNumber) {
        result = compareNumbers(op->text, leftNumber, rightNumber);
        return true;
    }
    if (op->text == "==" || op->text == "!=") {
        result = (left == right) == (op->text == "==");
        return true;
    }
    if (left.empty() || right.empty()) {
        result = false;
        return true;
    }
    error = "\"" + (leftIsNumber ? right : left) + "\"" + std::string(kNotANumberTail);
    return false;
}

}  // namespace

bool findComparison(std::string_view test, std::size_t position, const ComparisonOperator*& found,
                    std::size_t& foundAt, std::string& error) {
    if (found && position < foundAt + found->length) {
        return true;
    }
    for (const ComparisonOperator& row : kOperators) {
        bool matches = row.word ? wordAt(test, position, row.text) : test.substr(position, row.length) == row.text;
        if (!matches) {
            continue;
        }
        if (found) {
            error = kOneComparisonOnly;
            return false;
        }
        found = &row;
        foundAt = position;
        return true;
    }
    if (test[position] == '=') {
        error = kLoneEquals;
        return false;
    }
    return true;
}

bool splitComparison(std::string_view test, std::string& left, std::string& right, const ComparisonOperator*& op,
                     bool& negated, std::string& error) {
    op = nullptr;
    negated = false;
    std::size_t opAt = 0;
    bool ok = scanTopLevel(test, [&](std::size_t i) { return findComparison(test, i, op, opAt, error); });
    if (!ok) {
        return false;
    }
    if (op) {
        left = trim(test.substr(0, opAt));
        right = trim(test.substr(opAt + op->length));
        if (left.empty() || right.empty()) {
            error = "both sides of the comparison need a value";
            return false;
        }
        return true;
    }
    std::string value = trim(test);
    if (value.size() > 3 && value.compare(0, 3, "not") == 0 && !isNameByte(value[3])) {
        negated = true;
        value = trim(std::string_view(value).substr(3));
    }
    if (value.empty()) {
        error = kNothingToTest;
        return false;
    }
    left = std::move(value);
    right.clear();
    return true;
}

bool evaluateCondition(std::string_view text, const Resolver& resolver, bool& result, std::string& error) {
    // "or" is looked for first so that "and" binds tighter; a chain groups to the right, walked here as a
    // loop so that a long chain costs no stack.
    // Each rest starts right after a joining word that the scan looked at, so it scans exactly as the
    // tail of the text before it did: once no "or" is left, none appears later, and a long "and" chain
    // is not searched for "or" again and again.
    std::string_view rest = trimView(text);
    bool orLeft = true;
    for (;;) {
        std::string_view word = "or";
        std::size_t at = orLeft ? findJoiningWord(rest, word) : std::string_view::npos;
        if (at == std::string_view::npos) {
            orLeft = false;
            word = "and";
            at = findJoiningWord(rest, word);
        }
        if (at == std::string_view::npos) {
            return evaluateTest(rest, resolver, result, error);
        }
        std::string_view left = trimView(rest.substr(0, at));
        std::string_view right = trimView(rest.substr(at + word.size()));
        if (left.empty() || right.empty()) {
            error = "both sides of " + std::string(word) + " need a comparison";
            return false;
        }
        bool leftResult = false;
        if (!evaluateCondition(left, resolver, leftResult, error)) {
            return false;
        }
        if (leftResult == (word == "or")) {
            result = leftResult;
            return true;
        }
        rest = right;
    }
}

}  // namespace vel::expr
