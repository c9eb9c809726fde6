/*
 * Checks how the text of a value becomes its final string. A trailing method chain is split off
 * first; what precedes it loses its quotes, has its references expanded through a resolver and is
 * trimmed, and then the methods run from left to right. applyMethods runs the chain alone on text
 * that is already final. An error leaves the result as it was before the whole chain, so methods
 * that had already succeeded are undone as well.
 */
#include "engine/expr/values.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/map_references.h"

namespace {

using vel::expr::applyMethods;
using vel::expr::evaluateValue;
using vel::expr::unquote;

// Expands ${name} from a fixed map, leaving unknown references as written; enough for one-level tests.
vel::expr::Resolver mapResolver(std::map<std::string, std::string> variables) {
    // The map is moved into the returned function, which thus owns its variables and can outlive
    // this call.
    return [variables = std::move(variables)](std::string_view text) { return vel::test::expandFromMap(text, variables); };
}

// Quotes go only when the same character opens and closes the text and does not occur unescaped in
// between. A lone quote cannot be both ends, so it stays.
TEST(Values, Unquote) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"abc\"", "abc"},
        {"'a b'", "a b"},
        {"  \"abc\"\t", "abc"},
        {"\"abc", "\"abc"},
        {"abc'", "abc'"},
        {"\"a\\\"b\"", "a\\\"b"},  // escapes are not decoded
        {"'a'b'", "'a'b'"},
        {"\"a'b\"", "a'b"},
        {"\"", "\""},
        {"\"'", "\"'"},
        {" x ", " x "},  // not quoted: comes back untrimmed
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(unquote(text), expected) << "text: " << text;
    }
}

// It starts at the brackets so that a test can put any method name in front, even an empty one.
const std::string kUnknownTail =
    "() \xE2\x80\x94 there are .to_number() .to_lower() .to_upper() .trim() and .replace(\"a\", \"b\")";

struct ValueCase {
    const char* text;
    std::string expected;
    std::string error;
};

TEST(Values, EvaluateValueTable) {
    // In these rows to_number keeps digits and drops the comma and point between them, so
    // "$1,234.56" gives 123456; a minus counts only directly before a digit. Replacing moves left
    // to right without rereading its output: "aaa" with "aa" to "b" gives "ba". In "'v.x(1)'" the
    // chain is split off before the quotes are looked at, which leaves "'v" with an unpaired
    // quote.
    const ValueCase cases[] = {
        {"  abc \r\n", "abc", ""},
        {"\vabc\f ", "\vabc\f", ""},  // vertical tab and form feed are not white space here
        {"\"${x}\"", "hello", ""},        // quotes go first, then the reference is expanded
        {"${q}", "\"quoted\"", ""},       // quotes from a variable stay
        {"' ${x} '", "hello", ""},        // the expansion is trimmed
        {"${missing}", "${missing}", ""},
        {"3.5", "3.5", ""},               // a number never starts a method chain
        {"v.x", "v.x", ""},
        {"$1,234.56.to_number()", "123456", ""},
        {"Total: -42 apples.to_number()", "-42", ""},
        {"abc.to_number()", "", ""},
        {"a-1.to_number()", "-1", ""},
        {"a -x1.to_number()", "1", ""},
        {"${x}.to_upper()", "HELLO", ""},
        {"\xC3\x84hN.to_lower()", "\xC3\x84hn", ""},  // only ASCII letters change case
        {"\xC3\xA4Hn.to_upper()", "\xC3\xA4HN", ""},
        {"Hello.to_upper() .replace( \"L\" , '_' )", "HE__O", ""},
        {"'  x  '.trim()", "x", ""},
        {"abc.replace(\"\", \"x\")", "abc", ""},
        {"aaa.replace(\"aa\", \"b\")", "ba", ""},
        {"aXa.replace(\"a\", \"aa\")", "aaXaa", ""},  // not applied again to its own output
        {"xa\"by.replace(\"a\\\"b\", \"-\")", "x-y", ""},
        {"a\\b.replace('a\\b', 'ok')", "ok", ""},
        {"x.replace(\"a\", \"b\", \"c\")", "x", "unknown method .replace" + kUnknownTail},
        {"x.replace(\"a\")", "x", "unknown method .replace" + kUnknownTail},
        {"x.trim(\"a\")", "x", "unknown method .trim" + kUnknownTail},
        {"x.Trim()", "x", "unknown method .Trim" + kUnknownTail},
        {"ABC.trim().to_lower", "ABC", "to_lower needs brackets: .to_lower()"},
        {"x.replace(a, b)", "x", "replace takes quoted text, e.g. .replace(\"a\", \"b\")"},
        {"x.replace(\"a, \"b\")", "x", "missing ) after .replace("},
        {"x.trim(", "x", "missing ) after .trim("},
        {"Ab.to_upper().nope()", "Ab", "unknown method .nope" + kUnknownTail},
        {"Ab.to_upper() x", "Ab", "expected . before a method here: x"},
        {"'v.x(1)'", "'v", "x takes quoted text, e.g. .replace(\"a\", \"b\")"},
    };
    auto resolver = mapResolver({{"x", "hello"}, {"q", "\"quoted\""}});
    for (const ValueCase& row : cases) {
        std::string error;
        EXPECT_EQ(evaluateValue(row.text, resolver, &error), row.expected) << "text: " << row.text;
        EXPECT_EQ(error, row.error) << "text: " << row.text;
    }
}

// The chain may begin with white space. The error pointer may be null, and a failed chain then
// still returns its input.
TEST(Values, ApplyMethodsOnItsOwn) {
    std::string error;
    EXPECT_EQ(applyMethods("Read 12 items", " .to_number()", &error), "12");
    EXPECT_EQ(applyMethods("abc", ".to_lower", &error), "abc");
    EXPECT_EQ(error, "to_lower needs brackets: .to_lower()");
    EXPECT_EQ(applyMethods("abc", ".()", &error), "abc");
    EXPECT_EQ(error, "unknown method ." + kUnknownTail);
    EXPECT_EQ(applyMethods("abc", "", nullptr), "abc");
    EXPECT_EQ(applyMethods("abc", ".nope()", nullptr), "abc");
}

// An empty resolver switches expansion off. The reference survives as plain text, so to_upper
// changes the letter inside it.
TEST(Values, WithoutResolverNothingIsExpanded) {
    EXPECT_EQ(evaluateValue(" '${x}'.to_upper() ", vel::expr::Resolver{}), "${X}");
}

}  // namespace
