/*
 * Checks crop conditions from text to answer: parse turns quoted names, and / or and brackets into
 * a tree, which is then evaluated through a callback or asked for its names. The parse table
 * compares trees by flattening them to text with shape, and compares failures by their message.
 * Further tests cover the nesting limit, the names that evaluation asks for, the order of
 * collected names and the token reader underneath, which works on a position kept by its caller.
 */
#include "engine/expr/crop_condition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vel::CropCondition;

// A leaf as its name; and / or nodes as and(...) / or(...).
std::string shape(const CropCondition& node) {
    if (node.kind == CropCondition::Kind::Name) {
        return node.name;
    }
    // A node that is neither a name nor an "and" is written as "or", so a new kind would need its
    // own branch here.
    std::string out = node.kind == CropCondition::Kind::And ? "and(" : "or(";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        // Nested groups keep their own brackets, which makes a wrong precedence visible:
        // or(A,and(B,C)) against and(or(A,B),C).
        out += (i ? "," : "") + shape(node.children[i]);
    }
    return out + ")";
}

// Also the answer to empty text, to blanks alone and to an empty pair of brackets.
const std::string kNameExpected = "a crop condition ends where a crop name was expected";
const std::string kUnexpectedClose = "unexpected ')' in a crop condition";
// Also expected for ('A' 'B'): inside a bracket, a second name stands where the ')' should be.
// Without the bracket the same two names give kNeedsJoin.
const std::string kNoClose = "a '(' in a crop condition has no matching ')'";
const std::string kNeedsJoin = "a crop condition needs 'and' or 'or' between its names";

struct CropCase {
    const char* text;
    std::string shapeOrError;  // the tree when the parse succeeds, else the message
    bool ok;
};

TEST(CropCondition, ParseTable) {
    // "and" binds tighter than "or", and a run of the same word becomes one node: 'A' and 'B' and
    // 'C' has three children, not two levels. Redundant brackets leave no node. Joining words are
    // lower case only, so AND is taken for an unquoted name. The letters b and e after \x9C are
    // written as hex escapes because C++ would otherwise read them as further digits of that
    // escape.
    const CropCase cases[] = {
        {"'A'", "A", true},
        {"'A' or 'B' and 'C'", "or(A,and(B,C))", true},
        {"('A' or 'B') and 'C'", "and(or(A,B),C)", true},
        {"'A' and 'B' and 'C'", "and(A,B,C)", true},
        {"'A' and ('B' or 'C') and 'D'", "and(A,or(B,C),D)", true},
        {"'A' or 'B' or 'C' and 'D' and 'E'", "or(A,B,and(C,D,E))", true},
        {"(('A'))", "A", true},
        {" \t\v\f'A'\r\nor\"B\" ", "or(A,B)", true},
        {"'Save as' and \"\xC3\x9C\x62\x65r\"", "and(Save as,\xC3\x9C\x62\x65r)", true},
        {"\"say \\\"hi\\\"\"", "say \"hi\"", true},
        {"\"C:\\dir\\\\x\"", "C:\\dir\\x", true},  // only \" and \\ are escapes
        {"'a\\b'", "a\\b", true},
        {"'it\"s'", "it\"s", true},
        {"''", "", true},
        {"'A' 'B'", kNeedsJoin, false},
        {"'A' ('B')", kNeedsJoin, false},
        {"'A' AND 'B'", "'AND' is not a crop name -- crop names are quoted, as in \"AND\"", false},
        {"OK", "'OK' is not a crop name -- crop names are quoted, as in \"OK\"", false},
        {"'A' and", kNameExpected, false},
        {"", kNameExpected, false},
        {"   ", kNameExpected, false},
        {"()", kNameExpected, false},
        {"'A' or ( )", kNameExpected, false},
        {"('A'", kNoClose, false},
        {"('A' 'B')", kNoClose, false},
        {"'A')", kUnexpectedClose, false},
        {")", kUnexpectedClose, false},
        {"'A' or )", kUnexpectedClose, false},
        {"'A' & 'B'", "unexpected '&' in a crop condition", false},
        {"'A' or or 'B'", "expected a quoted crop name or ( ... ), not 'or'", false},
        {"and 'A'", "expected a quoted crop name or ( ... ), not 'and'", false},
        {"'A", "a crop name is missing its closing quote", false},
        {"'A' or \"B\\\"", "a crop name is missing its closing quote", false},
    };
    for (const CropCase& row : cases) {
        CropCondition::ParseResult result = CropCondition::parse(row.text);
        EXPECT_EQ(result.ok, row.ok) << "condition: " << row.text;
        // Picks by the actual outcome, not the expected one, so a row that wrongly parses prints
        // its tree and one that wrongly fails prints its message.
        EXPECT_EQ(result.ok ? shape(result.condition) : result.error, row.shapeOrError) << "condition: " << row.text;
        if (result.ok) {
            EXPECT_EQ(result.error, "") << "condition: " << row.text;
        }
    }
}

TEST(CropCondition, NestingIsBounded) {
    // Wraps one name in the given number of bracket pairs; depth 2 gives (('A')).
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "'A'" +
               std::string(static_cast<std::size_t>(depth), ')');
    };
    EXPECT_TRUE(CropCondition::parse(nested(CropCondition::maxDepth)).ok);
    // The limit itself passes and one more fails. The 100,000 unclosed brackets must report the
    // depth rather than the missing ')', so parsing has to give up at the limit and not at the end
    // of the text.
    for (const std::string& text : {nested(CropCondition::maxDepth + 1), std::string(100000, '(')}) {
        CropCondition::ParseResult result = CropCondition::parse(text);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "a crop condition is nested too deeply");
    }
}

TEST(CropCondition, EvaluateStopsAtTheDecidingOperand) {
    CropCondition::ParseResult parsed = CropCondition::parse("'A' or 'B' and 'C'");
    ASSERT_TRUE(parsed.ok);
    struct Row {
        std::vector<std::string> present;
        bool expected;
        std::vector<std::string> asked;
    };
    // The tree is or(A,and(B,C)). With only B present, A is absent, B is found and C must still be
    // asked, giving false. With nothing present, B already settles the "and", so C is not asked.
    const Row rows[] = {
        {{"A"}, true, {"A"}},
        {{}, false, {"A", "B"}},
        {{"B"}, false, {"A", "B", "C"}},
        {{"B", "C"}, true, {"A", "B", "C"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> asked;
        bool found = parsed.condition.evaluate([&](const std::string& name) {
            asked.push_back(name);
            return std::find(row.present.begin(), row.present.end(), name) != row.present.end();
        });
        EXPECT_EQ(found, row.expected);
        EXPECT_EQ(asked, row.asked);
    }
}

TEST(CropCondition, CollectNamesKeepsOrderAndDuplicates) {
    CropCondition::ParseResult parsed = CropCondition::parse("'A' and ('B' or '${p}A') and 'A'");
    ASSERT_TRUE(parsed.ok);
    // The entry already in the list must survive, since collectNames appends to it.
    std::vector<std::string> names{"kept"};
    parsed.condition.collectNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "A", "B", "${p}A", "A"}));
}

TEST(CropCondition, ReadTokenMovesPastEachToken) {
    // Not a valid condition: the token reader does not check grammar, so the open bracket and the
    // dangling "and" cause no error.
    std::string text = " ( 'x' and";
    std::size_t pos = 0;
    std::string error;
    using Kind = CropCondition::Token::Kind;
    // Names come without their quotes. End is listed twice because reading again at the end must
    // give End once more and leave the position alone.
    const std::pair<Kind, std::string> expected[] = {
        {Kind::Open, "("}, {Kind::Name, "x"}, {Kind::And, "and"}, {Kind::End, ""}, {Kind::End, ""}};
    for (const auto& [kind, tokenText] : expected) {
        CropCondition::Token token = CropCondition::readToken(text, pos, error);
        EXPECT_EQ(token.kind, kind);
        EXPECT_EQ(token.text, tokenText);
    }
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(error, "");
}

}  // namespace
