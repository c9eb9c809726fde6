// Finding the steps a keyboard hold took key events from, across steps.
#include <gtest/gtest.h>

#include "platform/x11_input/sent_steps.h"

namespace vel::platform {
namespace {

// Two strokes of text, a key step and two more strokes, as sent: A 1-4 (presses 1, 3), K 5, B 6-9 (presses 6, 8).
void sendThree(SentSteps& steps, size_t secondTextTypedTo = 2) {
    const std::vector<TextStroke> two{{TextStroke::Kind::Character, U'a'}, {TextStroke::Kind::Character, U'b'}};
    SentSteps::Text& a = steps.addText(two);
    a.pressSent = {1, 3};
    a.typedTo = 2;
    a.lastSent = 4;
    steps.addKey(36, true, 5);
    SentSteps::Text& b = steps.addText(two);
    b.pressSent = {6, secondTextTypedTo > 1 ? 8u : 0u};
    b.typedTo = secondTextTypedTo;
    b.lastSent = secondTextTypedTo > 1 ? 9 : 7;
}

TEST(SentSteps, AHoldTakesFromItsFirstKeyEventOnAcrossSteps) {
    struct Case {
        const char* name;
        uint64_t firstTaken;
        size_t secondTextTypedTo;
        size_t steps;        // the last ones, to send again
        size_t firstStroke;  // of the first of them
    };
    const Case cases[] = {
        {"the second stroke's release of the first text and on", 4, 2, 3, 2},
        {"the second stroke of the first text and on", 3, 2, 3, 1},
        {"the key step and the text after it", 5, 2, 2, 0},
        {"within the last text", 8, 2, 1, 1},
        {"nothing of ours", 10, 2, 0, 0},
        {"the last text, cut off before its end, is due whatever the hold took", 10, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SentSteps steps;
        sendThree(steps, c.secondTextTypedTo);
        const SentSteps::Again again = steps.takenFrom(c.firstTaken);
        EXPECT_EQ(again.steps.size(), c.steps);
        if (!again.steps.empty()) {
            EXPECT_EQ(again.firstStroke, c.firstStroke);
        }
    }
}

TEST(SentSteps, AKeyStepDueAgainKeepsTheStepsBeforeItOutOfTheNextRound) {
    SentSteps steps;
    sendThree(steps);
    SentSteps::Again again = steps.takenFrom(5);
    ASSERT_EQ(again.steps.size(), 2u);
    // Sent again up to the key step, whose new press a second hold takes: the text after it is still due.
    again.steps[0]->key.sent = 20;
    again.steps[1]->text->typedTo = 0;
    again = steps.takenFrom(20);
    ASSERT_EQ(again.steps.size(), 2u);
    EXPECT_FALSE(again.steps[0]->text.has_value());

    steps.forget();
    EXPECT_TRUE(steps.takenFrom(1).steps.empty()) << "nothing of a run that is over";
}

}  // namespace
}  // namespace vel::platform
