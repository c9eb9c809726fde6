/*
 * Feeds condition texts to evaluateCondition and checks either the boolean it yields or the
 * message it fails with. Operands pass through a RecordingResolver, which looks names up in a map
 * and logs each request, so a test can see which operands were evaluated as well as what came out.
 * One test reads that log to pin down the order of evaluation and the operands that are skipped.
 * Another swaps the resolver for a plain copy and runs chains of 50,000 joining words.
 */
#include "engine/expr/conditions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/map_references.h"

namespace {

using vel::expr::evaluateCondition;

// Expands ${name} from a map (unknown names stay as written) and records every text it is given.
struct RecordingResolver {
    std::map<std::string, std::string> variables;
    std::vector<std::string> calls;

    // The returned callable holds a pointer to this object, so the object must stay in place and
    // outlive it. Both members are read at call time, which lets a test clear the log and go on
    // with the same resolver.
    vel::expr::Resolver resolver() {
        return [this](std::string_view text) {
            // Copied, because a string_view may not outlive the call, and logged before expansion,
            // so the log shows ${a} and not 1.
            calls.emplace_back(text);
            return vel::test::expandFromMap(text, variables);
        };
    }
};

const std::string kDash = "\xE2\x80\x94";
// Follows the quoted operand in the message, as in "abc" is not a number. It is built from kDash,
// which therefore has to be defined above it.
const std::string kNotANumber = " is not a number " + kDash + " < > <= >= compare numbers; use == or != for text";
const std::string kOneOnly =
    "one comparison only " + kDash + " write a single == != < > <= or >= (join two with and / or)";
const std::string kLoneEquals = "use == to compare (= on its own is not an operator here)";
const std::string kNothing =
    "a condition needs something to test " + kDash + " a value on its own, or a comparison such as ${i} < 10";
const std::string kBothSides = "both sides of the comparison need a value";

struct ConditionCase {
    const char* text;
    bool result;        // when error is empty
    std::string error;  // non-empty: the evaluation must fail with it
};

TEST(Conditions, Table) {
    // Equality falls back to text when a side is no number: 3 == 3.0 holds by value, while 3 ==
    // abc is simply false. Ordering has no such fallback, so abc < 5 fails, yet an empty operand
    // only makes the ordering false. Among the bare single values, empty text and exactly 0 are
    // false; 00, 0.0 and no are true.
    const ConditionCase cases[] = {
        // numbers and texts
        {"3 == 3.0", true, ""},
        {"3 == abc", false, ""},
        {"abc != abd", true, ""},
        {"abc == abc", true, ""},
        {"'x' == \"x\"", true, ""},
        {"10 > 9", true, ""},
        {"1 >= 1", true, ""},
        {"1 <= 0", false, ""},
        {"2 != 2.0", false, ""},
        {"1,000 == 1000", true, ""},
        {"${i} < 10", true, ""},
        {"${i} + 1 == 6", true, ""},
        {"abc < 5", false, "\"abc\"" + kNotANumber},
        {"5 < abc", false, "\"abc\"" + kNotANumber},
        {"${empty} < 5", false, ""},
        {"\"\" >= 5", false, ""},
        {"1/0 == 1", false, "division by zero"},
        {"1 == 1 % 0", false, "remainder by zero"},
        {"1 == (2", false, "missing )"},
        // containment
        {"cat in concatenate", true, ""},
        {"Cat in concatenate", false, ""},
        {"x not in abc", true, ""},
        {"b not in abc", false, ""},
        {"${empty} in abc", true, ""},
        {"'' in abc", true, ""},
        {"bin in robin", true, ""},
        // joining words
        {"1 == 1 and 2 == 3 or 3 == 3", true, ""},
        {"1 == 1 and 2 == 2 or 1/0 == 1", true, ""},  // the right of a true "or" is never evaluated
        {"1 == 2 and 1/0 == 1", false, ""},
        {"0 or 0 or 1", true, ""},
        {"1 and 1 and 0", false, ""},
        {"color == red", false, ""},
        {"x == 1 and", false, "both sides of and need a comparison"},
        {"or y", false, "both sides of or need a comparison"},
        {"(a or b)", true, ""},
        {"\"a or b\" == 'a or b'", true, ""},
        {"'a == b'", true, ""},
        // operators
        {"a = b", false, kLoneEquals},
        {"a === b", false, kLoneEquals},
        {"1 < 2 < 3", false, kOneOnly},
        {"a <> b", false, kOneOnly},
        {"a ==", false, kBothSides},
        {"", false, kNothing},
        {" \t ", false, kNothing},
        // single values
        {"0", false, ""},
        {"\"\"", false, ""},
        {"''", false, ""},
        {"${empty}", false, ""},
        {"false", true, ""},
        {"0.0", true, ""},
        {"no", true, ""},
        {"00", true, ""},
        {"not 0", true, ""},
        {"not 1", false, ""},
        {"nothing", true, ""},
        {"not", true, ""},
        {"not(0)", false, ""},
        {"x == not 1", false, ""},  // "not" negates single values only
        // a reference is one operand, whatever its name holds
        {"${sign-in-button} == 1", true, ""},
        {"${sign-in-button}", true, ""},
        {"${color-or-size} == red", true, ""},
        {"${color-or-size} == blue", false, ""},
        {"${a==b} != 2", true, ""},
        {"${sign-in-button} == 1 and ${color-or-size} in dark-red", true, ""},
        {"${open(} == 2", false, ""},
        {"${unclosed == 1", false, ""},
        // method chains
        {"${name}.to_upper() == BOB", true, ""},
        {"abc.nope() == 1", false, "unknown method .nope"},
        {"a.x() == b.y()", false, "unknown method .y"},
    };
    RecordingResolver variables;
    // Names such as a==b, color-or-size and open( would split or unbalance a condition if the
    // inside of a reference were scanned for operators, joining words or brackets.
    variables.variables = {{"i", "5"},
                           {"empty", ""},
                           {"name", "bob"},
                           {"sign-in-button", "1"},
                           {"color-or-size", "red"},
                           {"a==b", "1"},
                           {"open(", "1"}};
    auto resolver = variables.resolver();
    for (const ConditionCase& row : cases) {
        SCOPED_TRACE(std::string("condition: ") + row.text);
        // Starts as the opposite of the expected value, so a successful call that never writes its
        // result still fails the row.
        bool result = !row.result;
        std::string error;
        bool ok = evaluateCondition(row.text, resolver, result, error);
        if (row.error.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(result, row.result);
        } else {
            EXPECT_FALSE(ok);
            // Method-chain messages are checked by their start; their fixed tail is the values' concern.
            EXPECT_EQ(error.substr(0, row.error.size()), row.error);
        }
    }
}

TEST(Conditions, ShortCircuitSkipsTheResolver) {
    RecordingResolver variables;
    // With no entry for b, the resolver hands back ${b} itself, and that text does not equal 2.
    variables.variables = {{"a", "1"}, {"c", "3"}};
    auto resolver = variables.resolver();
    bool result = false;
    std::string error;
    ASSERT_TRUE(evaluateCondition("${a} == 1 and ${b} == 2 or ${c} == 3", resolver, result, error));
    EXPECT_TRUE(result);  // b is unset, so the "and" is false and the "or" decides
    // Each comparison resolves its left side before its right, and literals go through the
    // resolver too.
    EXPECT_EQ(variables.calls, (std::vector<std::string>{"${a}", "1", "${b}", "2", "${c}", "3"}));

    variables.calls.clear();
    ASSERT_TRUE(evaluateCondition("${a} == 1 or ${c} == 3", resolver, result, error));
    EXPECT_TRUE(result);
    // The first comparison already settles the "or", so neither ${c} nor its 3 reaches the
    // resolver.
    EXPECT_EQ(variables.calls, (std::vector<std::string>{"${a}", "1"}));
}

// One level of recursion per joining word could exhaust the stack at this length, which would
// crash the program instead of failing a check.
TEST(Conditions, LongChainsNeedNoDeepStack) {
    std::string orChain;
    std::string andChain;
    for (int i = 0; i < 50000; ++i) {
        orChain += "0 or ";
        andChain += "1 and ";
    }
    // The deciding operand comes last in both chains, so the right answer needs a walk over all
    // 50,000 joins before it.
    orChain += "1";
    andChain += "0";
    auto identity = [](std::string_view text) { return std::string(text); };
    bool result = false;
    std::string error;
    ASSERT_TRUE(evaluateCondition(orChain, identity, result, error)) << error;
    EXPECT_TRUE(result);
    // The or chain left result true, so a false afterwards was written by this call.
    ASSERT_TRUE(evaluateCondition(andChain, identity, result, error)) << error;
    EXPECT_FALSE(result);
}

}  // namespace
