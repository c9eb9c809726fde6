/*
 * Checks the text renderScript makes from a list of steps, together with the line map it fills
 * beside it. The map has one entry per step: the 1-based number of the line the step sits on, or 0
 * for a loop end, which prints nothing. Small recordings are compared with a complete expected
 * listing, while the two larger tests pass their steps to expectOneLinePerStep, which checks the
 * map against the split text. Steps mostly start from readStep and are then adjusted field by
 * field or placed in a section.
 */
#include "macro/script_listing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "listing_test_steps.h"
#include "macro/block_header.h"
#include "macro/listing_text.h"
#include "macro/step_line.h"

namespace vel {
namespace {

using test::block;
using test::readStep;

// Cuts at line feeds and keeps whatever follows the last one, so "a\nb\n" gives "a", "b" and an
// empty third entry, and an empty text gives one empty entry. Line n of a listing is therefore at
// index n - 1.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Works on its own copy, so one step can be placed in several sections. Node 0 stands for no
// section, which is why steps that skip this helper are listed without a header or indent.
RecordedEvent inSection(RecordedEvent e, int32_t node, const char* name = "") {
    e.recordingNode = node;
    e.componentName = name;
    return e;
}

RecordedEvent clickAt(int x, int y) {
    // Starting from readStep matters for the expected text: the listings show hold_ms=60, while a
    // bare RecordedEvent has a dwell of 30.
    RecordedEvent e = readStep(EventType::Click);
    e.x = x;
    e.y = y;
    return e;
}

TEST(ScriptListing, EmptyRecording) {
    // Filled with leftovers so that the test fails if the renderer appends to the map instead of
    // starting it afresh.
    std::vector<int32_t> map{7, 7};
    EXPECT_EQ(renderScript(Recording{}, &map), "");
    EXPECT_TRUE(map.empty());
    // A lone loop end prints nothing but still takes a map entry, since the map must stay parallel
    // to the steps.
    EXPECT_EQ(renderScript(std::vector<RecordedEvent>{readStep(EventType::LoopEnd)}, &map), "");
    EXPECT_EQ(map, std::vector<int32_t>{0});
}

TEST(ScriptListing, SingleClick) {
    std::vector<int32_t> map;
    EXPECT_EQ(renderScript({clickAt(10, 20)}, &map), "click(10, 20, button=\"left\", hold_ms=60)\n");
    EXPECT_EQ(map, std::vector<int32_t>{1});
    // The map argument may be left out, and the text is the same in form.
    EXPECT_EQ(renderScript({clickAt(1, 2)}), "click(1, 2, button=\"left\", hold_ms=60)\n");
}

TEST(ScriptListing, Sections) {
    std::vector<int32_t> map;
    // A change of section puts an empty line and a header before the next step, and going back to
    // no section puts an empty line only. A name of nothing but blanks is replaced by the node
    // number, giving "Recording 2".
    const std::string listing = renderScript(
        {
            clickAt(1, 1),
            inSection(clickAt(2, 2), 1, "Login"),
            inSection(readStep(EventType::LoopBreak), 1, "Login"),
            inSection(readStep(EventType::LoopContinue), 2, " \t"),
            readStep(EventType::LoopBreak),
        },
        &map);
    EXPECT_EQ(listing,
              "click(1, 1, button=\"left\", hold_ms=60)\n"
              "\n"
              "with section(\"Login\"):\n"
              "    click(2, 2, button=\"left\", hold_ms=60)\n"
              "    break\n"
              "\n"
              "with section(\"Recording 2\"):\n"
              "    continue\n"
              "\n"
              "break\n");
    EXPECT_EQ(map, (std::vector<int32_t>{1, 4, 5, 8, 10}));
}

TEST(ScriptListing, BlocksIndentAndSeparate) {
    RecordedEvent repeat = block(LoopKind::Repeat);
    repeat.count = 3;
    RecordedEvent ifValue = block(LoopKind::IfValue);
    // The expected header reads "if n > 1:", so the ${} around a variable is dropped when a
    // condition is listed.
    ifValue.text = "${n} > 1";
    RecordedEvent comment = readStep(EventType::Comment);
    comment.text = "inner";
    std::vector<int32_t> map;
    // The if block is closed by its own loop end before the else opens a new block, which needs a
    // loop end too. A surplus loop end must not take the depth below zero: the final continue
    // still stands at the section's indent of four spaces. A block header gets an empty line
    // before it, except directly under a section header.
    const std::string listing = renderScript(
        {
            readStep(EventType::LoopEnd),  // at depth 0: nothing, depth stays 0
            inSection(repeat, 1, "S"),     // right after the header: no empty line
            inSection(ifValue, 1, "S"),
            inSection(comment, 1, "S"),
            inSection(readStep(EventType::LoopEnd), 1, "S"),
            inSection(block(LoopKind::Else), 1, "S"),
            inSection(readStep(EventType::LoopBreak), 1, "S"),
            inSection(readStep(EventType::LoopEnd), 1, "S"),
            inSection(readStep(EventType::LoopEnd), 1, "S"),
            inSection(readStep(EventType::LoopEnd), 1, "S"),  // one too many
            inSection(readStep(EventType::LoopContinue), 1, "S"),
        },
        &map);
    EXPECT_EQ(listing,
              "with section(\"S\"):\n"
              "    repeat(3):\n"
              "\n"
              "        if n > 1:\n"
              "            # inner\n"
              "\n"
              "        else:\n"
              "            break\n"
              "    continue\n");
    EXPECT_EQ(map, (std::vector<int32_t>{0, 2, 4, 5, 0, 7, 8, 0, 0, 0, 9}));
}

TEST(ScriptListing, MovePath) {
    RecordedEvent move = readStep(EventType::MouseMove);
    // Each path point takes a line of its own, so this step covers four lines: the opening, two
    // points and the closing bracket.
    move.path = {{10, 20, 0.25}, {-3, 4, 1}};
    move.humanize = true;
    RecordedEvent labelled = move;
    labelled.humanize = false;
    labelled.label = "m";
    labelled.path.resize(1);
    // Copied after the path was cut to one point, so it differs from the labelled step in its
    // label alone. With neither a label nor humanize, the closing line has no arguments.
    RecordedEvent bare = labelled;
    bare.label.clear();
    std::vector<int32_t> map;
    const std::string listing = renderScript({inSection(move, 1, "P"), inSection(labelled, 1, "P"), bare}, &map);
    EXPECT_EQ(listing,
              "with section(\"P\"):\n"
              "    move_path([\n"
              "        (10, 20, 0.25),\n"
              "        (-3, 4, 1),\n"
              "    ], humanize=True)\n"
              "    move_path([\n"
              "        (10, 20, 0.25),\n"
              "    ], label=\"m\")\n"
              "\n"
              "move_path([\n"
              "    (10, 20, 0.25),\n"
              "])\n");
    EXPECT_EQ(map, (std::vector<int32_t>{2, 6, 10}));
}

TEST(ScriptListing, LineBreaksInCommentsAndSectionsStayOnOneLine) {
    RecordedEvent comment = readStep(EventType::Comment);
    // The break characters must come out as visible backslash sequences, or one comment would take
    // three lines and push later map entries off their steps.
    comment.text = "first\nsecond\r\nthird";
    std::vector<int32_t> map;
    const std::string listing =
        renderScript({comment, inSection(readStep(EventType::LoopBreak), 1, "two\nlines"), comment}, &map);
    EXPECT_EQ(listing,
              "# first\\nsecond\\r\\nthird\n"
              "\n"
              "with section(\"two\\nlines\"):\n"
              "    break\n"
              "\n"
              "# first\\nsecond\\r\\nthird\n");
    EXPECT_EQ(map, (std::vector<int32_t>{1, 4, 6}));
}

// The line a step maps to, as the step alone renders it (path steps: their opening line).
std::string ownLine(const RecordedEvent& e) {
    if (e.type == EventType::LoopStart) return renderLoopHeader(e);
    // Has to follow the listing's own comment form, escaping included, since the caller compares
    // it with the end of the mapped line.
    if (e.type == EventType::Comment) return "# " + escapeLineBreaks(e.text);
    // Only a move that has points is split over lines; one without a path falls through to
    // renderStep like an ordinary step.
    if (e.type == EventType::MouseMove && !e.path.empty()) return "move_path([";
    return renderStep(e);
}

// Checks that every listed step sits on the line its map entry names, and that every other line is an
// empty line, a section header or a line of a mouse path: so no step text spilled onto a line of its own.
void expectOneLinePerStep(const std::vector<RecordedEvent>& steps) {
    std::vector<int32_t> map;
    const std::string listing = renderScript(steps, &map);
    ASSERT_EQ(map.size(), steps.size());
    // splitLines cuts at line feeds only, so a stray carriage return would otherwise pass unseen.
    ASSERT_EQ(listing.find('\r'), std::string::npos);
    const std::vector<std::string> lines = splitLines(listing);
    // Marks lines explained by a step; what is left at the end may only be a gap or a section
    // header.
    std::vector<bool> accounted(lines.size(), false);
    int32_t previous = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const RecordedEvent& e = steps[i];
        // Skipped without touching the previous line number, so a loop end does not disturb the
        // order check for the steps after it.
        if (e.type == EventType::LoopEnd) {
            EXPECT_EQ(map[i], 0) << "step " << i;
            continue;
        }
        // Strict growth means no two steps can share a line. As the count starts at 0, it also
        // refuses a 0 for a listed step, which would make the index below wrap around.
        ASSERT_GT(map[i], previous) << "step " << i;
        previous = map[i];
        const std::string& line = lines[static_cast<size_t>(map[i] - 1)];
        const std::string own = ownLine(e);
        // Guards the unsigned subtraction that follows: a line shorter than the step's text would
        // give a huge offset.
        ASSERT_GE(line.size(), own.size()) << "step " << i;
        EXPECT_EQ(line.substr(line.size() - own.size()), own) << "step " << i;
        // Only the indent may stand before the step. For "    break" the first non-blank is at 4,
        // which is 9 characters less the 5 of "break".
        EXPECT_EQ(line.find_first_not_of(' '), line.size() - own.size()) << "step " << i;
        accounted[static_cast<size_t>(map[i] - 1)] = true;
        if (e.type == EventType::MouseMove && !e.path.empty()) {
            for (size_t k = 1; k <= e.path.size() + 1; ++k) accounted[static_cast<size_t>(map[i] - 1) + k] = true;
        }
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        if (accounted[n] || lines[n].empty()) continue;
        // Searching backwards from position 0 can match only there, which makes this a test for
        // how the line begins.
        EXPECT_EQ(lines[n].rfind("with section(\"", 0), 0u) << "unaccounted line " << n + 1 << ": " << lines[n];
    }
    if (!listing.empty()) {
        EXPECT_EQ(listing.back(), '\n');
    }
}

TEST(ScriptListing, EveryStepKindMapsToItsOwnLine) {
    std::vector<RecordedEvent> steps;
    for (int kind = 0; kind < kEventTypeCount; ++kind) {
        RecordedEvent e = readStep(static_cast<EventType>(kind));
        e.text = "t";
        // Labels go to every third kind, so lines with and without one are both tried. KeyDown has
        // number 0 and is among the labelled ones.
        e.label = kind % 3 == 0 ? "L" : "";
        // Eight kinds in a row share a section: 0 to 7 stay outside any, 8 to 15 go into section
        // 1, and so on.
        e.recordingNode = kind / 8;
        if (e.type == EventType::MouseMove) steps.push_back(e);  // without a path as well
        if (e.type == EventType::MouseMove) e.path = {{1, 2, 0.5}, {3, 4, 0}};
        if (e.type == EventType::LoopStart) {
            e.loopkind = LoopKind::IfImage;
            e.image = "x";
            RecordedEvent inner = readStep(EventType::Sleep);
            // The added sleep must stay in the block's own section, or a section change would fall
            // inside the open block.
            inner.recordingNode = e.recordingNode;
            steps.push_back(e);
            e = inner;  // the loopend that follows closes the block
        }
        steps.push_back(e);
    }
    expectOneLinePerStep(steps);
    std::vector<int32_t> map;
    const std::vector<std::string> lines = splitLines(renderScript(steps, &map));
    // Spot checks of the call names behind the mapped lines.
    auto lineOf = [&](EventType type) {
        // Finds the first step of the kind. Not to be asked for a loop end, whose map entry of 0
        // names no line.
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].type == type) return lines[static_cast<size_t>(map[i] - 1)];
        }
        return std::string();
    };
    EXPECT_EQ(lineOf(EventType::KeyDown), "key_down(\"\", label=\"L\")");
    EXPECT_EQ(lineOf(EventType::WaitColor), "    wait_color(timeout_ms=5000, label=\"L\")");
    EXPECT_EQ(lineOf(EventType::SetVar), "    set(\"\", \"t\")");
    EXPECT_EQ(lineOf(EventType::Comment), "    # t");
}

// Random steps with random texts, nested blocks and sections never add or lose a line.
TEST(ScriptListing, FuzzedRecordingsKeepOneLinePerStep) {
    // The fixed seed and the plain remainder in pick repeat the same sequence on each run, so a
    // failing round can be replayed.
    std::mt19937 rng(20261216);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Pieces that could upset a one-line listing: line breaks, quotes, brackets, variable marks,
    // operator words and a byte that is not valid UTF-8.
    const std::vector<std::string> pieces = {"\n", "\r",  "\r\n", "${",  "}",      "\"", "'",  "\\", "(",    ")", ".",
                                             "a",  "x.y", " ",    "and", "1 == 1", "%1", "%2", "=",  "\xff", "é"};
    auto randomText = [&] {
        std::string text;
        for (int n = pick(6); n > 0; --n) text += pieces[static_cast<size_t>(pick(static_cast<int>(pieces.size())))];
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<RecordedEvent> steps;
        int32_t node = 0;
        for (int n = pick(40); n > 0; --n) {
            RecordedEvent e = readStep(static_cast<EventType>(pick(kEventTypeCount)));
            // The section changes only now and then, so steps tend to form runs. It may also
            // return to an earlier number, something readScript would refuse but the renderer has
            // to cope with.
            if (pick(8) == 0) node = pick(3);
            e.recordingNode = node;
            e.componentName = randomText();
            e.text = randomText();
            e.label = pick(3) == 0 ? randomText() : "";
            e.imagex = pick(2) == 0 ? randomText() : "";
            e.image = randomText();
            e.aitemp = randomText();
            e.aimodel = randomText();
            e.xe = randomText();
            e.ye = randomText();
            e.rgnx = randomText();
            e.var = pick(2) == 0 ? "v" : randomText();
            e.intovar = pick(2) == 0 ? "v" : randomText();
            e.target = randomText();
            e.cmd = randomText();
            e.images = {randomText(), randomText()};
            e.targets = {randomText()};
            e.loopkind = static_cast<LoopKind>(pick(kLoopKindMax + 1));
            e.band.enabled = pick(2) == 0;
            // Points are given to any kind of step, which also shows that a path on something
            // other than a mouse move adds no lines.
            for (int p = pick(3); p > 0; --p) e.path.push_back({pick(100), pick(100), pick(5) * 0.25});
            e.s = pick(100) / 7.0;
            steps.push_back(std::move(e));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expectOneLinePerStep(steps);
        // An ASSERT in the helper only leaves the helper, so the loop has to stop itself, or one
        // fault would be repeated by the rounds after it.
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
}

}  // namespace
}  // namespace vel
