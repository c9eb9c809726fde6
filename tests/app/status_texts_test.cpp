// The window's status texts and stepper limits.
#include "app/status_texts.h"

#include <gtest/gtest.h>

namespace vel::player {
namespace {

TEST(StatusTexts, SpeedText) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1×"}, {1.25, "1.25×"}, {0.5, "0.5×"}, {10.0, "10×"}, {0.25, "0.25×"}, {2.75, "2.75×"},
        {1.999, "2×"},  // two decimals first, then the zeros go
        {100.0, "100×"},  // zeros before the point stay
    };
    for (const auto& [speed, text] : cases) EXPECT_EQ(speedText(speed), text) << speed;
}

TEST(StatusTexts, ElapsedText) {
    const std::pair<long long, const char*> cases[] = {
        {-5, "0:00"}, {0, "0:00"}, {5, "0:05"}, {754, "12:34"}, {3599, "59:59"}, {3600, "1:00:00"},
        {36000 + 61, "10:01:01"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsedText(seconds), text) << seconds;
}

TEST(StatusTexts, ScriptLineTrimmedAndCutAtFortyBytesOnACharacterBoundary) {
    const std::string forty(40, 'a');
    const std::string fortyOne(41, 'b');
    // "é" is two bytes: 38 ASCII bytes then "é" puts its second byte at position 39 (the 40th byte).
    const std::string straddling = std::string(38, 'c') + "\xC3\xA9" + "dd";
    // A three-byte character whose first byte is the 39th.
    const std::string threeByte = std::string(38, 'e') + "\xE2\x82\xAC" + "ff";
    const std::vector<std::string> lines = {"  \tclick 10, 20\t ", " \t ", forty, fortyOne, straddling, threeByte,
                                            "  " + forty + "  "};
    const std::pair<int, std::string> cases[] = {
        {0, ""},
        {1, "click 10, 20"},
        {2, ""},
        {3, forty},
        {4, std::string(39, 'b') + "…"},
        {5, std::string(38, 'c') + "…"},
        {6, std::string(38, 'e') + "…"},
        {7, forty},  // trimmed before it is measured
        {8, ""},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(scriptLineText(lines, n), text) << "line " << n;
}

TEST(StatusTexts, StepperLimits) {
    EXPECT_EQ(steppedRepeat(0, -1), 0);
    EXPECT_EQ(steppedRepeat(0, 1), 1);
    EXPECT_EQ(steppedRepeat(kMaxRepeat, 1), kMaxRepeat);
    EXPECT_EQ(steppedRepeat(5, -1), 4);
    EXPECT_EQ(repeatText(0), "Until stopped");
    EXPECT_EQ(repeatText(12), "12");

    EXPECT_DOUBLE_EQ(steppedSpeed(1.0, 1), 1.25);
    EXPECT_DOUBLE_EQ(steppedSpeed(1.25, 1), 1.5);
    EXPECT_DOUBLE_EQ(steppedSpeed(0.25, -1), 0.25);
    EXPECT_DOUBLE_EQ(steppedSpeed(10.0, 1), 10.0);
    EXPECT_DOUBLE_EQ(steppedSpeed(20.0, -1), 10.0);  // a document speed above the range comes back into it
}

TEST(StatusTexts, RunEndTable) {
    struct Case {
        bool failed, stopButton, stopKey, windowClosed;
        bool runFailed;
        const char* status;
    };
    // Closing the window during a run counts as the Stop button (the host sets the same flag).
    const Case cases[] = {
        {false, false, false, false, false, "Finished 3 run(s)."},
        {true, false, false, false, true, "Stopped: image not found"},
        {false, true, false, false, false, "Stopped after 3 run(s)."},
        {true, true, false, false, false, "Stopped after 3 run(s)."},
        {false, false, true, false, false, "Stopped after 3 run(s)."},
        {true, false, true, false, false, "Stopped after 3 run(s)."},
        {false, false, false, true, false, "Stopped after 3 run(s)."},
        {true, false, false, true, false, "Stopped after 3 run(s)."},
    };
    for (const Case& c : cases) {
        const RunEnd end = decideRunEnd(c.failed, c.stopButton || c.stopKey || c.windowClosed, 3, "image not found");
        EXPECT_EQ(end.failed, c.runFailed) << c.status;
        EXPECT_EQ(end.status, c.status);
    }
}

}  // namespace
}  // namespace vel::player
