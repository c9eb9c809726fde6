// Variables, ${name} expansion, setvar, step points, step regions and match variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_test_support.h"

namespace vel::test {
namespace {

// Each test gets its own Player, so variables and the error state never carry over from one test
// to the next. The backend is declared before the player because the player keeps being built on
// its address: members are destroyed in reverse order, so the backend goes last.
class PlayerVariables : public ::testing::Test {
protected:
    void set(const std::string& name, const std::string& value) { player.setVariable(name, value); }
    RecordingBackend backend;
    Player player{&backend};
};

TEST_F(PlayerVariables, Expansion) {
    set("a", "1");
    set("b", "c");
    set("c2", "ok");
    set("ref", "${a}");
    set("n1", "n2");
    set("n2", "n3");
    set("n3", "n4");
    struct Case {
        const char* text;
        const char* expanded;
    };
    // Nested references resolve from the inside out, one level a pass. "${${b}2}" first becomes
    // "${c2}", then "ok". "${${${n1}}}" runs through "${${n2}}" and "${n3}" to "n4", which uses up
    // all three passes. References that are unknown or have no closing brace stay as written.
    const Case cases[] = {
        {"plain", "plain"},
        {"$", "$"},
        {"x${a}y", "x1y"},
        {"${A}", "${A}"},  // names are case-sensitive
        {"${ a }", "${ a }"},
        {"${a", "${a"},
        {"${a}${a", "1${a"},
        {"${a}}", "1}"},
        {"${${b}2}", "ok"},
        {"${ref}", "${a}"},  // an inserted value is not expanded again
        {"${missing}+${a}", "${missing}+1"},
        {"${${${n1}}}", "n4"},
        {"${${${${n1}}}}", "${n4}"},  // four deep: three passes are the most
    };
    for (const auto& c : cases) EXPECT_EQ(player.expandVariables(c.text), c.expanded) << c.text;
}

// Steps of one run see what earlier steps stored: "half" expands to "6/4" because "product"
// already holds the result of "2*3". The values are read from the tracing player, not from the
// fixture's.
TEST_F(PlayerVariables, SetVarStoresNormalisedValuesAndReportsErrors) {
    TracingPlayer tracing;
    tracing.play(recordingOf({setVar("product", "2*3"), setVar("word", " hello "), setVar("half", "${product}/4")}));
    EXPECT_EQ(tracing.player.variable("product"), "6");
    EXPECT_EQ(tracing.player.variable("word"), "hello");
    EXPECT_EQ(tracing.player.variable("half"), "1.5");
    EXPECT_FALSE(tracing.player.failed.load());

    TracingPlayer failing;
    // The empty trace shows that the failed setvar ended the run before the "after" mark was
    // reached.
    EXPECT_EQ(failing.play(recordingOf({setVar("v", "abc.no_such_method()"), mark("after")})), "");
    EXPECT_TRUE(failing.player.failed.load());
    // Searching backwards from position 0 makes this a prefix test, so the message must name the
    // variable while the wording after it stays free.
    EXPECT_EQ(failing.player.lastError().rfind("set v: ", 0), 0u) << failing.player.lastError();
}

// A non-empty expression takes the place of the recorded coordinate, while y has none here and
// stays 4. Halves round away from zero, so 12.5 gives 13 and -12.5 gives -13. A number beyond 32
// bits comes out as 0 with ok still true; only text that is not a number makes the step fail.
TEST_F(PlayerVariables, StepPoint) {
    set("left", "90");
    set("word", "abc");
    struct Case {
        const char* xe;
        int32_t x;
        int32_t expected;
        bool ok;
    };
    const Case cases[] = {
        {"", 7, 7, true},         {"${left}+10", 0, 100, true}, {"12.5", 0, 13, true},
        {"-12.5", 0, -13, true},  {"3000000000", 0, 0, true},  // outside 32 bits
        {"${word}", 0, 0, false}, {"${unset}+10", 0, 0, false},
    };
    for (const auto& c : cases) {
        RecordedEvent event = step(EventType::Click);
        event.x = c.x;
        event.y = 4;
        event.xe = c.xe;
        bool ok = false;
        Point point = player.stepPoint(event, ok);
        EXPECT_EQ(ok, c.ok) << c.xe;
        // On failure only the flag counts: the coordinates that come back with it are not pinned
        // down.
        if (c.ok) {
            EXPECT_EQ(point, (Point{c.expected, 4})) << c.xe;
        }
    }
    // The message quotes the expression before and after expansion. Both read the same here
    // because an unknown reference is left as written.
    RecordedEvent event = step(EventType::Click);
    event.xe = "${unset}+10";
    bool ok = true;
    player.stepPoint(event, ok);
    EXPECT_EQ(player.lastError(), "a coordinate did not work out to a number: \"${unset}+10\" gave \"${unset}+10\"");
    EXPECT_TRUE(player.failed.load());
}

// One pair of brackets around the whole text is dropped, then the text is split at commas outside
// brackets and each part is worked out and rounded. In "(${x}-10), 20, 30, (${h}+5)" the first and
// last brackets are no pair, so they stay and give 90 and 50. A trailing comma makes a fourth,
// empty part, hence the error about a number and not about the count. A width of 0.49 rounds to 0
// and is refused.
TEST_F(PlayerVariables, StepRegion) {
    set("x", "100");
    set("h", "45");
    struct Case {
        const char* rgnx;
        Rect expected;
        const char* error;
    };
    const Case cases[] = {
        {"(10, 20, 30, 40)", {10, 20, 30, 40}, ""},
        {"  ( 10,20 , 30,  40 )\n", {10, 20, 30, 40}, ""},
        {"(1+1), 5, 6, 7", {2, 5, 6, 7}, ""},
        {"(${x}-10), 20, 30, (${h}+5)", {90, 20, 30, 50}, ""},
        {"((1), 2, 3, 4)", {1, 2, 3, 4}, ""},
        {"12.5, -12.5, 3, 4", {13, -13, 3, 4}, ""},
        {"a(1,2), 5, 6, 7", {}, "a region value did not work out to a number: \"a(1,2)\" gave \"a(1,2)\""},
        {"1,2,3", {}, "a region did not work out to four numbers: \"1,2,3\""},
        {"1,2,3,4,5", {}, "a region did not work out to four numbers: \"1,2,3,4,5\""},
        {" (1,2,3) ", {}, "a region did not work out to four numbers: \" (1,2,3) \""},
        {"1,2,3,", {}, "a region value did not work out to a number: \"\" gave \"\""},
        {"10, 20, 0, 50", {}, "a computed region has no width or height"},
        {"10, 20, -5, 50", {}, "a computed region has no width or height"},
        {"10, 20, 0.49, 50", {}, "a computed region has no width or height"},
        {"1, ${missing}, 3, 4", {}, "a region value did not work out to a number: \"${missing}\" gave \"${missing}\""},
        {"1, 2) , (3, 4", {}, "a region did not work out to four numbers: \"1, 2) , (3, 4\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rgnx);
        // The rows share one player, so an error from one row must be gone before the next is
        // judged.
        player.clearError();
        RecordedEvent event = step(EventType::WaitImage);
        event.rgnx = c.rgnx;
        bool ok = false;
        Rect region = player.stepRegion(event, ok);
        EXPECT_EQ(ok, *c.error == '\0');
        EXPECT_EQ(region, c.expected);
        EXPECT_EQ(player.lastError(), c.error);
        EXPECT_EQ(player.failed.load(), !ok);
    }

    // Without an expression the recorded rectangle comes back unchanged. Its width of 0 is
    // accepted, since the size check covers computed regions only.
    RecordedEvent plain = step(EventType::WaitImage);
    plain.rx = 5;
    plain.ry = 6;
    plain.rh = 8;
    bool ok = false;
    EXPECT_EQ(player.stepRegion(plain, ok), (Rect{5, 6, 0, 8}));
    EXPECT_TRUE(ok);
}

TEST_F(PlayerVariables, StoreMatchWritesTheFamily) {
    // The plain x and y are the centre, with the half pixel dropped: 100 + 41 / 2 gives 120. The
    // right and bottom corners are origin plus size, 141 and 220, so they lie just past the last
    // pixel.
    player.storeMatch("btn", "1", true, Rect{100, 200, 41, 20});
    const VariableMap expected = {
        {"btn", "1"},
        {"btn.x", "120"},
        {"btn.y", "210"},
        {"btn.w", "41"},
        {"btn.h", "20"},
        {"btn.center.x", "120"},
        {"btn.center.y", "210"},
        {"btn.top_left.x", "100"},
        {"btn.top_left.y", "200"},
        {"btn.top_right.x", "141"},
        {"btn.top_right.y", "200"},
        {"btn.bottom_left.x", "100"},
        {"btn.bottom_left.y", "220"},
        {"btn.bottom_right.x", "141"},
        {"btn.bottom_right.y", "220"},
    };
    EXPECT_EQ(player.variables(), expected);

    // A miss keeps the names but blanks the geometry, although a rectangle is passed. Old
    // coordinates therefore cannot be mistaken for a new hit, and "${btn.x}" expands to nothing
    // instead of staying as written.
    player.storeMatch("btn", "0", false, Rect{100, 200, 41, 20});
    VariableMap variables = player.variables();
    EXPECT_EQ(variables.size(), expected.size());
    EXPECT_EQ(variables["btn"], "0");
    EXPECT_EQ(variables["btn.bottom_right.y"], "");
    EXPECT_EQ(player.expandVariables("[${btn.x}]"), "[]");

    // An empty name means there is nowhere to store, so no variable is added.
    player.storeMatch("", "1", true, Rect{1, 2, 3, 4});
    EXPECT_EQ(player.variables().size(), expected.size());
}

// Before storing, names with a digit right after "hits." are erased, which takes "hits.2nd.x" too.
// "hits.total" has no digit there and "hitsx.1" lacks the dot, so both survive.
TEST_F(PlayerVariables, StoreMatchesReplacesEarlierHits) {
    set("hits.total", "keep");
    set("hits.2nd.x", "erased");
    set("hitsx.1", "other variable");
    player.storeMatches("hits", {{10, 10, 4, 4}, {20, 20, 2, 2}, {-30, 30, 6, 6}}, {{11, 12}, {21, 21}, {-27, 33}});
    // This is a copy, so it has to be fetched again after each store. Indexing an absent name
    // yields an empty string, which is why count() is used where a name must be gone and not
    // merely blank.
    VariableMap variables = player.variables();
    EXPECT_EQ(variables["hits"], "3");
    EXPECT_EQ(variables["hits.x"], "11");  // the first centre, not the rectangle's middle
    // Corners still come from the rectangle, 10 + 4, even when a centre is supplied.
    EXPECT_EQ(variables["hits.bottom_right.x"], "14");
    EXPECT_EQ(variables["hits.3.x"], "-27");
    EXPECT_EQ(variables["hits.3.w"], "6");
    EXPECT_EQ(variables["hits.2.center.y"], "21");
    EXPECT_EQ(variables.count("hits.2nd.x"), 0u);

    player.storeMatches("hits", {{5, 5, 10, 10}}, {});
    variables = player.variables();
    EXPECT_EQ(variables["hits"], "1");
    EXPECT_EQ(variables["hits.1.x"], "10");  // no centres given: the rectangle's middle
    EXPECT_EQ(variables.count("hits.2.x"), 0u);
    EXPECT_EQ(variables.count("hits.3.center.y"), 0u);

    // With no hits the unnumbered names stay but are blank, while the numbered ones are removed.
    player.storeMatches("hits", {}, {});
    variables = player.variables();
    EXPECT_EQ(variables["hits"], "0");
    EXPECT_EQ(variables["hits.x"], "");
    EXPECT_EQ(variables.count("hits.1.x"), 0u);
    EXPECT_EQ(variables["hits.total"], "keep");
    EXPECT_EQ(variables["hitsx.1"], "other variable");
}

}  // namespace
}  // namespace vel::test
