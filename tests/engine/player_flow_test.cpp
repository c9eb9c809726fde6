// Flow control of a run: loops, chains, break and continue, labels, guards, not-found handling.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/flow_limits.h"
#include "player_test_support.h"

namespace vel::test {
namespace {

// Plays short recordings on a Player and compares the names written by their comment steps with an
// expected trace, so a wrong branch, pass count or jump shows up as a different string. The tables
// hold runs that must end without an error, and one parameterised test plays them with the crop
// "A" on screen. The tests after the tables cover what a trace alone cannot show: error texts, the
// guards against endless runs, and replaced executors that give up, fail on a region or ask for a
// jump.
struct FlowCase {
    const char* name;
    std::vector<RecordedEvent> steps;
    const char* expectedTrace;
};

// Becomes the suffix of the test's name, so gtest needs it to be unique within a suite and made of
// letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<FlowCase>& param) { return param.param.name; }

class FlowTable : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowTable, RunsTheExpectedSteps) {
    TracingPlayer tracing;
    // With "A" present and "B" absent, IfNoImage on "B" holds and WhileNoImage on "A" does not.
    tracing.onScreen = {"A"};
    EXPECT_EQ(tracing.play(recordingOf(GetParam().steps)), GetParam().expectedTrace);
    // The trace alone is not enough: a run that breaks off with an error after its last mark would
    // still match.
    EXPECT_FALSE(tracing.player.failed.load()) << tracing.player.lastError();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Loops, FlowTable, ::testing::Values(
    FlowCase{"repeat3", {head(LoopKind::Repeat, "", 3), mark("b"), tail(), mark("end")}, "b b b end"},
    FlowCase{"repeat1", {head(LoopKind::Repeat, "", 1), mark("b"), tail()}, "b"},
    FlowCase{"repeat0", {head(LoopKind::Repeat, "", 0), mark("b"), tail(), mark("end")}, "end"},
    FlowCase{"repeatNegative", {head(LoopKind::Repeat, "", -4), mark("b"), tail(), mark("end")}, "end"},
    FlowCase{"nestedRepeats",
             {head(LoopKind::Repeat, "", 2), mark("o"), head(LoopKind::Repeat, "", 2), mark("i"), tail(), tail()},
             "o i i o i i"},
    FlowCase{"unpairedEnd", {mark("a"), tail(), mark("b")}, "a b"},
    FlowCase{"unpairedStartRunsOnce", {head(LoopKind::Repeat, "", 5), mark("b"), mark("c")}, "b c"},
    FlowCase{"unpairedFalseIfRunsAnyway", {head(LoopKind::IfValue, "0"), mark("b")}, "b"},
    FlowCase{"whileValueCounts",
             {setVar("i", "0"), head(LoopKind::WhileValue, "${i} < 3"), mark("w"), setVar("i", "${i}+1"), tail(),
              mark("end")},
             "w w w end"},
    FlowCase{"whileFalseSkips", {head(LoopKind::WhileValue, "1 > 2"), mark("w"), tail(), mark("end")}, "end"},
    FlowCase{"whileImageNegated", {head(LoopKind::WhileNoImage, "A"), mark("w"), tail(), mark("end")}, "end"}),
    caseName);

// An Else or Elif joins a chain only when it comes straight after the end of an If or Elif block.
// In secondElifAfterTakenElif, 0 is false and the first Elif is taken, so the second Elif and the
// Else are both skipped. A step in between cuts the link, as does a Repeat or an earlier Else: in
// elseAfterElseRuns the first Else is skipped because the If was taken, but the second belongs to
// no chain and runs.
INSTANTIATE_TEST_SUITE_P(Chains, FlowTable, ::testing::Values(
    FlowCase{"ifTrue", {head(LoopKind::IfValue, "1"), mark("if"), tail(), head(LoopKind::Else), mark("else"), tail()},
             "if"},
    FlowCase{"ifFalseElse",
             {head(LoopKind::IfValue, "0"), mark("if"), tail(), head(LoopKind::Else), mark("else"), tail()}, "else"},
    FlowCase{"elifTaken",
             {head(LoopKind::IfValue, "0"), mark("if"), tail(), head(LoopKind::Elif, "2 > 1"), mark("elif"), tail(),
              head(LoopKind::Else), mark("else"), tail()},
             "elif"},
    FlowCase{"secondElifAfterTakenElif",
             {head(LoopKind::IfValue, "0"), tail(), head(LoopKind::Elif, "1"), mark("e1"), tail(),
              head(LoopKind::Elif, "1"), mark("e2"), tail(), head(LoopKind::Else), mark("else"), tail()},
             "e1"},
    FlowCase{"elseNotAfterIfAlwaysRuns",
             {head(LoopKind::IfValue, "1"), mark("if"), tail(), mark("between"), head(LoopKind::Else), mark("else"),
              tail()},
             "if between else"},
    FlowCase{"elseAfterElseRuns",
             {head(LoopKind::IfValue, "1"), tail(), head(LoopKind::Else), mark("e1"), tail(), head(LoopKind::Else),
              mark("e2"), tail()},
             "e2"},
    FlowCase{"elseAfterRepeatRuns",
             {head(LoopKind::Repeat, "", 1), mark("r"), tail(), head(LoopKind::Else), mark("else"), tail()},
             "r else"},
    FlowCase{"ifNoImage", {head(LoopKind::IfNoImage, "B"), mark("absent"), tail(), head(LoopKind::Else), mark("x"),
                           tail()},
             "absent"}),
    caseName);

// Break looks past enclosing If blocks to the nearest loop. In the first case i is 1 at the first
// "w" and 2 at the second, where the If holds and the break leaves the While, giving "w w end".
// Continue ends the current pass, not the loop: a Repeat of 3 still makes three passes, and a
// While tests its condition again.
INSTANTIATE_TEST_SUITE_P(BreakContinue, FlowTable, ::testing::Values(
    FlowCase{"breakInsideIfLeavesWhile",
             {setVar("i", "0"), head(LoopKind::WhileValue, "1"), setVar("i", "${i}+1"), mark("w"),
              head(LoopKind::IfValue, "${i} == 2"), step(EventType::LoopBreak), tail(), tail(), mark("end")},
             "w w end"},
    FlowCase{"breakLeavesOnlyInnerLoop",
             {head(LoopKind::Repeat, "", 2), mark("o"), head(LoopKind::Repeat, "", 3), mark("i"),
              step(EventType::LoopBreak), mark("never"), tail(), tail()},
             "o i o i"},
    FlowCase{"breakOutsideLoopDoesNothing",
             {mark("a"), step(EventType::LoopBreak), head(LoopKind::IfValue, "1"), step(EventType::LoopBreak),
              mark("b"), tail()},
             "a b"},
    FlowCase{"continueInRepeatCountsAPass",
             {head(LoopKind::Repeat, "", 3), mark("b"), step(EventType::LoopContinue), mark("never"), tail()},
             "b b b"},
    FlowCase{"continueRetestsWhile",
             {setVar("i", "0"), head(LoopKind::WhileValue, "${i} < 2"), setVar("i", "${i}+1"), mark("w"),
              step(EventType::LoopContinue), mark("never"), tail(), mark("end")},
             "w w end"}),
    caseName);

// A jump looks for a label first and for a section name second, and the first of several equal
// labels wins. Names are compared with outer blanks dropped and inner runs of blanks or tabs taken
// as one.
INSTANTIATE_TEST_SUITE_P(Labels, FlowTable, ::testing::Values(
    FlowCase{"gotoSkipsAhead", {jump("there"), mark("skipped"), labelled("there"), mark("landed")}, "landed"},
    FlowCase{"duplicateLabelFirstWins",
             {jump("L"), labelled("L"), mark("first"), jump("out"), labelled("L"), mark("second"), labelled("out")},
             "first"},
    FlowCase{"labelBeatsSection",
             [] {
                 // The section comes before the label of the same name, so order alone would pick
                 // it. The jump to "end" behind it keeps a wrong landing from running on into the
                 // label, so the trace would then be just "section".
                 RecordedEvent section = mark("section");
                 section.componentName = "Part";
                 return std::vector<RecordedEvent>{jump("Part"), section, jump("end"), labelled("Part"),
                                                   mark("label"), labelled("end")};
             }(),
             "label"},
    FlowCase{"sectionNameIsATarget",
             [] {
                 // Two blanks here and one in the jump: section names are matched with the same
                 // blank rule as labels.
                 RecordedEvent section = mark("section");
                 section.componentName = "Setup  step";
                 return std::vector<RecordedEvent>{jump("Setup step"), mark("skipped"), section};
             }(),
             "section"},
    FlowCase{"collapsedBlanks",
             {jump("  go   to\there "), mark("skipped"), labelled("go to here"), mark("landed")}, "landed"}),

    caseName);
// clang-format on

TEST(PlayerFlow, ChainNeverEvaluatesConditionsAfterTheTakenBlock) {
    TracingPlayer tracing;
    tracing.onScreen = {"A"};
    // The elif's condition would end the run with an error if it were evaluated.
    auto steps = {
        head(LoopKind::IfImage, "A"), mark("A"),    tail(), head(LoopKind::Elif, "${x} = 1"), mark("B"), tail(),
        head(LoopKind::Else),         mark("else"), tail()};
    EXPECT_EQ(tracing.play(recordingOf(steps)), "A");
    EXPECT_FALSE(tracing.player.failed.load()) << tracing.player.lastError();

    // Nothing is on screen here, so both Ifs are false. The second If starts a chain of its own,
    // and the Else answers to that one.
    TracingPlayer absent;
    EXPECT_EQ(absent.play(recordingOf({head(LoopKind::IfImage, "A"), mark("A"), tail(), head(LoopKind::IfImage, "B"),
                                       tail(), head(LoopKind::Else), mark("else"), tail()})),
              "else");
    // Each If asks about its image once, in step order, and the Else asks about none.
    EXPECT_EQ(absent.probed, (std::vector<std::string>{"A", "B"}));
}

TEST(PlayerFlow, ConditionErrorEndsTheRun) {
    TracingPlayer tracing;
    // The variable a is never set, so the condition cannot be worked out. That is not taken as
    // false: neither the block nor the step after it runs.
    auto trace = tracing.play(recordingOf({head(LoopKind::IfValue, "${a} = 1"), mark("in"), tail(), mark("after")}));
    EXPECT_EQ(trace, "");
    EXPECT_TRUE(tracing.player.failed.load());
    // rfind with position 0 tests for a prefix. The text after it comes from the expression code
    // and is left open here.
    EXPECT_EQ(tracing.player.lastError().rfind("condition \"${a} = 1\": ", 0), 0u) << tracing.player.lastError();
}

TEST(PlayerFlow, JumpToTheFirstStep) {
    ExecutorTable table = defaultExecutors();
    int presses = 0;
    // Returning false on the third press ends the run without marking it failed, which keeps this
    // otherwise endless jump finite.
    table.set(EventType::KeyDown, [&](Player&, RunState&, const RecordedEvent&) { return ++presses < 3; });
    TracingPlayer tracing(table);
    // The target is step 0, so this also covers a jump to index zero, which must not be mistaken
    // for having no target.
    RecordedEvent top = mark("t");
    top.label = "top";
    EXPECT_EQ(tracing.play(recordingOf({top, step(EventType::KeyDown), jump("top")})), "t t t");
}

TEST(PlayerFlow, MissingLabelNamesTheTargetAsWritten) {
    TracingPlayer tracing;
    EXPECT_EQ(tracing.play(recordingOf({mark("a"), jump(" no  where "), mark("b")})), "a");
    EXPECT_TRUE(tracing.player.failed.load());
    // Blanks are folded only for matching; the message quotes the target with its blanks
    // untouched.
    EXPECT_EQ(tracing.player.lastError(), "no step labeled \" no  where \" to jump to");
}

TEST(PlayerFlow, GuardsStopEndlessJumpingAndLooping) {
    struct Case {
        std::vector<RecordedEvent> steps;
        const char* error;
    };
    // None of these runs contains a step that does work. The bare While trips the loop guard, but
    // with a continue in its body the same loop trips the jump guard instead, because a continue
    // counts as a jump.
    const Case cases[] = {
        {{labelled("again"), jump("again")}, kJumpGuardText},
        {{head(LoopKind::WhileValue, "1"), tail()}, kLoopGuardText},
        {{head(LoopKind::WhileValue, "1"), step(EventType::LoopContinue), tail()}, kJumpGuardText},
    };
    for (const auto& c : cases) {
        TracingPlayer tracing;
        tracing.play(recordingOf(c.steps));
        EXPECT_TRUE(tracing.player.failed.load());
        EXPECT_EQ(tracing.player.lastError(), c.error);
    }
}

// A macro that does real work between its jumps is making progress, however long it runs.
TEST(PlayerFlow, JumpGuardCountsOnlyJumpsSinceTheLastWorkingStep) {
    ExecutorTable table = defaultExecutors();
    std::atomic<int64_t> presses{0};
    // This many presses take kJumpLimit + 9 jumps, since the last press ends the run before its
    // jump. A guard that counted over the whole run would trip before that.
    constexpr int64_t kPresses = kJumpLimit + 10;
    table.set(EventType::KeyDown, [&](Player&, RunState&, const RecordedEvent&) {
        // Ends the run quietly, as a step that notes an early end does.
        return ++presses < kPresses;
    });
    TracingPlayer tracing(table);
    tracing.play(recordingOf({labelled("top"), step(EventType::KeyDown), jump("top")}));
    EXPECT_EQ(presses.load(), kPresses);
    EXPECT_FALSE(tracing.player.failed.load()) << tracing.player.lastError();
}

// The give-up of a waiting step, as the image, colour and wait-any steps report it.
bool giveUp(Player& player, RunState& run, const RecordedEvent& event) {
    // Marks the failure as a not-found outcome, which the player may settle through the step's
    // target or by going on. An error reported without this flag stays with the run.
    run.notFound = true;
    player.fail("\"" + event.image + "\" not found within 10 ms");
    // False asks for the end of the run, yet a target still takes precedence over it, as the first
    // row of the table below shows.
    return !event.abort;
}

TEST(PlayerFlow, NotFoundTargetAndAbortTable) {
    struct Case {
        const char* target;
        bool abort;
        const char* trace;
        const char* error;
    };
    // A target is followed whatever abort says, and a jump that works clears the error. Without a
    // target, abort decides between ending with the error and going on without it. A target that
    // does not exist replaces the not-found text with its own error, even when abort is off.
    const Case cases[] = {
        {"there", true, "landed", ""},
        {"there", false, "landed", ""},
        {"", true, "", "\"A\" not found within 10 ms"},
        {"", false, "next landed", ""},
        {"nowhere", false, "", "no step labeled \"nowhere\" to jump to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.abort ? " abort" : ""));
        ExecutorTable table = defaultExecutors();
        table.set(EventType::WaitImage, giveUp);
        TracingPlayer tracing(table);
        RecordedEvent wait = step(EventType::WaitImage);
        wait.image = "A";
        wait.target = c.target;
        wait.abort = c.abort;
        EXPECT_EQ(tracing.play(recordingOf({wait, mark("next"), labelled("there"), mark("landed")})), c.trace);
        EXPECT_EQ(tracing.player.lastError(), c.error);
        // The failed flag must agree with the error text: it is set exactly in the rows that
        // expect a message.
        EXPECT_EQ(tracing.player.failed.load(), *c.error != '\0');
    }
}

// A region that does not work out is no not-found outcome. A step without "abort" goes on, and the error
// stays the run's so that its outcome reports it: later waiting steps (found, or not found and handled)
// and later screen conditions leave it in place, and only a condition's own error ends the run.
TEST(PlayerFlow, RegionFailureWithoutAbortGoesOnAndStaysTheRunsError) {
    ExecutorTable table = defaultExecutors();
    table.set(EventType::WaitImage, [](Player& player, RunState& run, const RecordedEvent& event) {
        bool ok = true;
        // On failure this sets ok to false and leaves its error on the player. The notFound flag
        // stays unset, so the error is not cleared as a handled give-up would be.
        player.stepRegion(event, ok);
        if (!ok) return !event.abort;
        return event.image == "gone" ? giveUp(player, run, event) : true;
    });
    // A condition has no way to return an error, so it answers false and relies on the player to
    // notice the new error and end the run.
    table.colorCondition = [](Player& player, RunState&, const RecordedEvent& event) {
        bool ok = true;
        player.stepRegion(event, ok);
        return ok;
    };
    auto wait = [](std::string image, std::string region) {
        RecordedEvent event = step(EventType::WaitImage);
        event.image = std::move(image);
        event.rgnx = std::move(region);
        event.abort = false;
        return event;
    };
    // Three numbers where a region needs four.
    const RecordedEvent badRegion = wait("A", "1,2,3");
    const std::string keptError = "a region did not work out to four numbers: \"1,2,3\"";

    TracingPlayer goesOn(table);
    goesOn.onScreen = {"A"};
    RecordedEvent goneWithTarget = wait("gone", "");
    goneWithTarget.target = "there";
    // The bad region comes first, and each later step is one that could wrongly clear or replace
    // its error: a wait that succeeds, an image and a colour condition that hold, a give-up
    // without a target and one that jumps over "skipped".
    const auto trace = goesOn.play(recordingOf(
        {badRegion, mark("on"), wait("A", ""), head(LoopKind::IfImage, "A"), mark("image"), tail(),
         head(LoopKind::IfColor), mark("colour"), tail(), wait("gone", ""), goneWithTarget, mark("skipped"),
         labelled("there"), mark("end")}));
    EXPECT_EQ(trace, "on image colour end");
    EXPECT_TRUE(goesOn.player.failed.load());
    EXPECT_EQ(goesOn.player.lastError(), keptError);

    // A different bad text from the one in the step, so the final error shows which of the two was
    // kept.
    RecordedEvent badHead = head(LoopKind::IfColor);
    badHead.rgnx = "1,2";
    TracingPlayer conditionFails(table);
    // An error is already kept when this condition fails, so the player must tell a fresh error
    // from an old one. The run stops at the head, and the condition's error replaces the earlier
    // one.
    EXPECT_EQ(conditionFails.play(recordingOf({badRegion, mark("on"), badHead, mark("inside"), tail(), mark("end")})),
              "on");
    EXPECT_EQ(conditionFails.player.lastError(), "a region did not work out to four numbers: \"1,2\"");

    RecordedEvent aborts = badRegion;
    aborts.abort = true;
    TracingPlayer aborting(table);
    EXPECT_EQ(aborting.play(recordingOf({aborts, mark("end")})), "");
    EXPECT_EQ(aborting.player.lastError(), keptError);
}

TEST(PlayerFlow, WaitAnyLabelJump) {
    ExecutorTable table = defaultExecutors();
    table.set(EventType::WaitAny, [](Player&, RunState& run, const RecordedEvent&) {
        // The executor only names the label and returns true; the player makes the jump before it
        // runs the next step.
        run.labelToJump = "found";
        return true;
    });
    TracingPlayer tracing(table);
    EXPECT_EQ(tracing.play(recordingOf({step(EventType::WaitAny), mark("skipped"), labelled("found"), mark("ok")})),
              "ok");
}

TEST(PlayerFlow, RepeatCountersAndChainsCarryOverPasses) {
    TracingPlayer tracing;
    // The last argument asks for three passes. Each one plays "p" and then the block twice, so a
    // Repeat counter left over from the pass before would change the number of "b" marks.
    EXPECT_EQ(tracing.play(recordingOf({mark("p"), head(LoopKind::Repeat, "", 2), mark("b"), tail()}), 3),
              "p b b p b b p b b");
    EXPECT_EQ(tracing.player.passesDone.load(), 3);
}

}  // namespace
}  // namespace vel::test
