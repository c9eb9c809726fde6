/*
 * Runs tables of inputs through the code that turns stored steps into a readable listing and back.
 * Stored text marks variables as ${name} while the listing writes them bare, so renderExpression
 * removes the marks and scriptFormOf puts them back. Loop headers build on this: they use the
 * short form, such as "if count > 3:", where the text survives the trip both ways, and otherwise a
 * call with the stored text in quotes. Number formatting, placeholders and quoting are the smaller
 * pieces that are tested first.
 */
#include "macro/listing_expressions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "listing_test_steps.h"
#include "macro/block_header.h"
#include "macro/listing_text.h"

namespace vel {
namespace {

using test::block;

// Numbers are rounded to four decimals and lose their trailing zeros, so 0.00005 becomes "0.0001"
// and 123456.78901 becomes "123456.789". A value that rounds to zero loses its minus sign too.
// 1e20 is still written out in full, but 1e60 takes the exponent form.
TEST(ListingText, FormatNumber) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.08, "0.08"},
        {2.5, "2.5"},
        {100, "100"},
        {1.0 / 3, "0.3333"},
        {0.00001, "0"},
        {-0.00004, "0"},
        {-1.5, "-1.5"},
        {0.00005, "0.0001"},
        {1e20, "100000000000000000000"},
        {123456.78901, "123456.789"},
        {1e60, "1e+60"},
        {-1e300, "-1e+300"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
    EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity()), "inf");
}

// Values may be numbers or text, and a placeholder that occurs twice is filled in both places.
TEST(ListingText, Placeholders) {
    EXPECT_EQ(formatPlaceholders("%1=%2", "hold", "0.5"), "hold=0.5");
    EXPECT_EQ(formatPlaceholders("(%1, %2, %3, %4, %5, %6)", 1, -2, 3, 4, 5, 6), "(1, -2, 3, 4, 5, 6)");
    // An inserted value is not scanned again for the same placeholder.
    EXPECT_EQ(replacePlaceholder("%1 and %1", 1, "%1%1"), "%1%1 and %1%1");
    EXPECT_EQ(formatPlaceholders("%1(%2)", "f", ""), "f()");
}

// An identifier is also a path, but not the reverse. The first part of a path must be an
// identifier, while later parts may be digits or a nested ${i}, so "items.0" is a path and "0.a"
// is not. Empty parts are refused, as in "a." and "a.${}", and so is a letter outside ASCII.
TEST(ListingExpressions, Paths) {
    struct Case {
        const char* text;
        bool identifier;
        bool path;
    };
    const Case cases[] = {
        {"count", true, true},      {"_x9", true, true},      {"9x", false, false},     {"", false, false},
        {"user.name", false, true}, {"items.0", false, true}, {"a.${i}", false, true},  {"a.", false, false},
        {".a", false, false},       {"0.a", false, false},    {"${i}.a", false, false}, {"a.${}", false, false},
        {"a.${1}", false, false},   {"a b", false, false},    {"é", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isIdentifier(c.text), c.identifier) << c.text;
        EXPECT_EQ(isVariablePath(c.text), c.path) << c.text;
    }
}

TEST(ListingExpressions, FindClosingBrace) {
    EXPECT_EQ(findClosingBrace("${a}", 0), 3u);
    // The start index points at the dollar sign. The brace at 9 closes the inner ${b}, so the
    // outer one ends at 10.
    EXPECT_EQ(findClosingBrace("x ${a.${b}} y", 2), 10u);
    EXPECT_EQ(findClosingBrace("${a.${b}", 0), std::string_view::npos);
}

// Marks come off only around a valid path. In "${a ${b}}" the outer text has a space and keeps its
// marks, while the inner ${b} is still unwrapped, which gives "${a b}".
TEST(ListingExpressions, RenderExpression) {
    struct Case {
        const char* stored;
        const char* listing;
    };
    const Case cases[] = {
        {"${count} + 1", "count + 1"}, {"${user.name}", "user.name"}, {"${a.${i}}", "a.${i}"}, {"${a b}", "${a b}"},
        {"${a ${b}}", "${a b}"},       {"${unclosed", "${unclosed"},  {"$ {x} $", "$ {x} $"},  {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(renderExpression(c.stored), c.listing) << c.stored;
}

// Bare names gain marks, but keywords, function names and method names do not. A call is copied
// whole up to its matching parenthesis, so "items" in len(items) stays bare, and a ")" inside
// quotes does not end the call. Quoted text loses its quotes unless it is empty or would read as
// an expression, as 'a < b' would.
TEST(ListingExpressions, ScriptFormOf) {
    struct Case {
        const char* listing;
        const char* stored;
    };
    const Case cases[] = {
        {"count > 3 and flag", "${count} > 3 and ${flag}"},
        {"len(items) > 0", "len(items) > 0"},
        {"x.trim()", "${x}.trim()"},
        {"x.trim ()", "${x}.trim ()"},
        {"\"\"", "\"\""},
        {"'a < b'", "\"a < b\""},
        {"\"hello\"", "hello"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"user.name == 'x'", "${user.name} == x"},
        {"a.${i} != b.0", "${a.${i}} != ${b.0}"},
        {"not done or True", "not ${done} or True"},
        {"f(\")\", (1)) + g", "f(\")\", (1)) + ${g}"},
        {"f(a", "f(a"},
        {"${a} + ${b", "${a} + ${b"},
        {"a.", "${a}."},
        {"3 * x_1", "3 * ${x_1}"},
        {"'open", "open"},
    };
    for (const auto& c : cases) EXPECT_EQ(scriptFormOf(c.listing), c.stored) << c.listing;
    EXPECT_TRUE(roundTrips("count + 1", "${count} + 1"));
    // The listing text hello would come back as ${hello}, a variable, so it cannot stand for the
    // plain stored word.
    EXPECT_FALSE(roundTrips("hello", "hello"));
}

// Word operators count only as whole words. "brand" contains "and" but is plain text, and an
// underscore or digit joins a word where a hyphen separates it, so "x_or" is plain and "a-or-b" is
// not.
TEST(ListingExpressions, LooksLikeExpression) {
    struct Case {
        const char* text;
        bool expression;
    };
    const Case cases[] = {
        {"brand", false},  {"this and that", true}, {"a=b", true},         {"in", true},
        {"inside", false}, {"x_or", false},         {"or2", false},        {"(", true},
        {"!", true},       {"a-or-b", true},        {"plain text", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeExpression(c.text), c.expression) << c.text;
}

// Double quotes are the normal choice. Text with a double quote or a backslash moves to single
// quotes, where it needs no escaping, and text with both kinds of quote returns to double quotes
// with escapes.
TEST(ListingExpressions, QuoteLiteral) {
    EXPECT_EQ(quoteLiteral("hello"), "\"hello\"");
    EXPECT_EQ(quoteLiteral("say \"hi\""), "'say \"hi\"'");
    EXPECT_EQ(quoteLiteral("C:\\dir"), "'C:\\dir'");
    EXPECT_EQ(quoteLiteral("it's"), "\"it's\"");
    EXPECT_EQ(quoteLiteral("it's \"x\""), "\"it's \\\"x\\\"\"");
}

TEST(BlockHeader, Headers) {
    auto valueBlock = [](LoopKind kind, const char* text, const char* label = "") {
        RecordedEvent e = block(kind);
        e.text = text;
        e.label = label;
        return e;
    };
    // The threshold is a parameter because the header leaves it out at 0.8 and writes it as
    // confidence at other values, such as 0.9.
    auto imageBlock = [](LoopKind kind, double threshold) {
        RecordedEvent e = block(kind);
        e.image = "ok";
        e.threshold = threshold;
        return e;
    };
    RecordedEvent repeat = block(LoopKind::Repeat);
    repeat.count = 5;
    RecordedEvent repeatZero = block(LoopKind::Repeat);
    repeatZero.count = 0;
    repeatZero.label = "again";
    // This step sets competing fields to show which one wins: the enabled band hides the gray
    // flag, and the imagex expression replaces the image name and is written without quotes.
    RecordedEvent masked = imageBlock(LoopKind::WhileNoImage, 0.8);
    masked.band = HsvBand{true, 1, 2, 3, 4, 5, 6};
    masked.gray = true;
    masked.imagex = "ok or cancel";
    RecordedEvent shape = imageBlock(LoopKind::IfNoImage, 0.8);
    shape.gray = true;
    shape.rx = 1;
    shape.ry = 2;
    shape.rw = 30;
    shape.rh = 40;
    // The region comes from an expression here, so it is listed as the bare name area instead of
    // four numbers.
    RecordedEvent color = block(LoopKind::IfNoColor);
    color.band = HsvBand{true, 0, 50, 50, 10, 255, 255};
    color.minarea = 40;
    color.rgnx = "${area}";
    RecordedEvent plainColor = block(LoopKind::WhileColor);
    plainColor.rw = 10;  // no height: no region
    RecordedEvent elseBlock = block(LoopKind::Else);
    elseBlock.label = "ignored";

    struct Case {
        RecordedEvent step;
        const char* header;
    };
    // A label forces the call form on if and while, since the short form has nowhere to put it. An
    // elif or else drops the label instead. The constant tests "1 == 1" and "1 == 0" become True
    // and False, a repeat count of 0 is listed as 1, and the Bob case needs the call form because
    // its quotes would be lost on the way back.
    const Case cases[] = {
        {valueBlock(LoopKind::IfValue, "${count} > 3"), "if count > 3:"},
        {valueBlock(LoopKind::IfValue, "${count} > 3", "top"), "if_value(\"${count} > 3\", label=\"top\"):"},
        {valueBlock(LoopKind::IfValue, "${name} == \"Bob\""), "if_value(\"${name} == \\\"Bob\\\"\"):"},
        {valueBlock(LoopKind::WhileValue, "1 == 1"), "while True:"},
        {valueBlock(LoopKind::WhileValue, "1 == 0"), "while False:"},
        {valueBlock(LoopKind::WhileValue, "1 == 1", "x"), "while_value(\"1 == 1\", label=\"x\"):"},
        {valueBlock(LoopKind::WhileValue, ""), "while_value(\"\"):"},
        {valueBlock(LoopKind::Elif, "${n} < 2"), "elif n < 2:"},
        {valueBlock(LoopKind::Elif, "1 == 0", "lbl"), "elif False:"},
        {valueBlock(LoopKind::Elif, "name", "lbl"), "elif_value(\"name\"):"},
        {elseBlock, "else:"},
        {repeat, "repeat(5):"},
        {repeatZero, "repeat(1, label=\"again\"):"},
        {imageBlock(LoopKind::IfImage, 0.8), "if_image(\"ok\"):"},
        {imageBlock(LoopKind::IfImage, 0.9), "if_image(\"ok\", confidence=0.9):"},
        {imageBlock(LoopKind::WhileImage, 0.75), "while_image(\"ok\", confidence=0.75):"},
        {masked, "while_no_masked(ok or cancel, hsv=(1, 2, 3, 4, 5, 6)):"},
        {shape, "if_no_image(\"ok\", match=\"shape\", region=(1, 2, 30, 40)):"},
        {color, "if_no_color(hsv=(0, 50, 50, 10, 255, 255), min_area=40, region=area):"},
        {plainColor, "while_color():"},
    };
    for (const auto& c : cases) EXPECT_EQ(renderLoopHeader(c.step), c.header);
}

}  // namespace
}  // namespace vel
