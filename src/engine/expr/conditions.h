#pragma once

// Conditions of value loops and branches: tests joined by "and" / "or" ("and" binds tighter), each test a
// comparison of two values (== != < > <= >= in, not in) or a single value tested for truth. Brackets
// and quotes only hide what is inside them from the search for joining words and operators, and so does
// each ${name} reference, whatever its name contains.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/values.h"

namespace vel::expr {

// One comparison operator; word operators count only between non-name bytes.
struct ComparisonOperator {
    std::string_view text;
    std::uint32_t length;
    bool word;
    bool negates;
};

// Decides text. Returns false with error set when it cannot be decided; result is then left alone.
bool evaluateCondition(std::string_view text, const Resolver& resolver, bool& result, std::string& error);

// Splits one test at its operator. op is null for a single value, and negated tells whether a single
// value began with the word "not".
bool splitComparison(std::string_view test, std::string& left, std::string& right, const ComparisonOperator*& op,
                     bool& negated, std::string& error);

// The per-position operator matcher of splitComparison: position is a looked-at byte of test; found and
// foundAt hold the operator met so far. Returns false with error set on a second operator or a lone "=".
bool findComparison(std::string_view test, std::size_t position, const ComparisonOperator*& found,
                    std::size_t& foundAt, std::string& error);

}  // namespace vel::expr
