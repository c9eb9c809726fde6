#pragma once

// Arithmetic over number texts: macros keep every variable as text, and numeric step parameters are read
// back from it through toNumber. Pure functions; safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace vel::expr {

// Recursive-descent parser of one arithmetic text; one per evaluation, never shared.
// Grammar, loosest first: sum = product {("+" | "-") product}; product = unary {("*" | "/" | "%") unary};
// unary = "-" unary | "(" sum ")" | number. Numbers are decimal with an optional point, "," thousands
// separators between digits and an ignored "%" right after the last digit.
class ArithmeticParser {
public:
    // Brackets and unary minus signs nested deeper than this are refused, so that a hostile text cannot
    // exhaust the worker's stack.
    static constexpr int maxDepth = 200;

    explicit ArithmeticParser(std::string_view text) : text(text) {}

    bool parseSum(double& value);
    bool parseProduct(double& value);
    bool parseUnary(double& value);
    bool parseNumber(double& value);
    void skipSpace();

    bool atEnd() const { return position >= text.size(); }

    std::string_view text;
    std::uint64_t position = 0;
    std::string error;  // the first recorded error; later ones never replace it

private:
    void fail(std::string_view message);
    int depth = 0;
};

// Evaluates text as arithmetic. On failure value is left alone and error (when given) is empty for a
// text that simply is not arithmetic, or one of "missing )", "division by zero", "remainder by zero"
// and "brackets or minus signs nested too deeply".
bool toNumber(std::string_view text, double& value, std::string* error = nullptr);

// The canonical text of an arithmetic text's value (an integer without point when the value is within
// 1e-9 of one, else at most ten significant digits), or the text unchanged when it is not arithmetic.
std::string normalizeNumber(std::string_view text);

}  // namespace vel::expr
