// The ask-AI step: a question about the screen to the AI-vision provider, answer and points into variables.
#include "engine/ask_ai_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/run_state.h"
#include "engine/screen_look.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "vision/ai_vision.h"

namespace vel {

namespace {

// A macro that asks more often than this in one run is almost surely looping; each question costs money.
constexpr int kMostQuestionsPerRun = 60;
constexpr uint32_t kDiagnoseAnswers = 0x10;

// A percentage of a picture side as a whole pixel, halves away from zero. A provider's number that is not
// finite counts as 0 rather than reaching llround, whose result would be unspecified.
int64_t pixelOfPercent(double percent, int32_t side) {
    // 12.5 percent of a side of 100 gives 12.5 and rounds to 13. The clamp keeps huge finite
    // values within what llround can return.
    const double pixels = percent / 100.0 * side;
    if (!std::isfinite(pixels)) return 0;
    return std::llround(std::clamp(pixels, -1.0e15, 1.0e15));
}

// Saturates instead of letting the cast wrap, so an offset far off the frame stays far off it.
int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool askAiStep(Player& player, IScreenSource& screen, const RecordedEvent& step, int32_t retryBudgetMs) {
    if (step.var.empty()) return player.fail("ask_ai has no variable to store the answer in");
    if (trimWhitespace(step.text).empty()) return player.fail("ask_ai has no question to ask");
    // The count goes up before the test, so question 60 still passes and 61 ends the run; a
    // question whose capture fails later has been counted too.
    if (++player.aiQuestionsThisRun > kMostQuestionsPerRun) {
        return player.fail("stopped after " + decimalText(kMostQuestionsPerRun) +
                           " AI vision questions in one run - the macro is probably looping");
    }
    if (!vision::aiVisionAvailable()) {
        return player.fail(
            "AI vision needs the Velmaron app and a signed-in account; an exported program cannot use it");
    }

    const vision::CaptureFrame frame = screen.capture(screenRequest(player));
    // A run stopped during the capture ends here without an error being recorded.
    if (!player.running.load()) return false;
    if (!usableFrame(frame)) return player.fail("could not capture the screen to look at");
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) return false;

    // A region without a positive width and height means the whole captured frame.
    const bool regional = region.w >= 1 && region.h >= 1;
    Image cropped;
    if (regional) {
        // The region is in desktop coordinates, the crop relative to the frame: x 100 on a frame
        // starting at -1920 becomes 2020. The subtraction is done in 64 bits so that values far
        // apart cannot overflow it.
        const int64_t x = int64_t{region.x} - frame.screenRect.x;
        const int64_t y = int64_t{region.y} - frame.screenRect.y;
        cropped = frame.image->crop(clampToInt32(x), clampToInt32(y), region.w, region.h);
        if (cropped.empty()) return player.fail("the region to look at is off screen");
    }
    const Image& picture = regional ? cropped : *frame.image;

    const std::string question = player.expandVariables(step.text);
    vision::AiRequest request;
    request.model = step.aimodel;
    request.reasoning = step.aireasoning;
    request.temperature = step.aitemp;
    request.requestTimeoutMs = 0;
    request.running = &player.running;
    request.retryBudgetMs = retryBudgetMs;
    std::string answer;
    std::vector<double> points;
    std::string error;
    if (!vision::askAi(picture, question, step.role, request, answer, points, error)) {
        // A stop while the question was under way is no failure of the step, so it gets no
        // message.
        if (!player.running.load()) return false;
        return player.fail("ask_ai: " + (error.empty() ? std::string("no answer") : error));
    }

    // The percentages refer to the picture sent, so its corner on the desktop is added back: 25
    // percent of a 400 px wide crop at x 200 gives 100 + 200 = 300.
    const int64_t originX = regional ? region.x : frame.screenRect.x;
    const int64_t originY = regional ? region.y : frame.screenRect.y;
    std::vector<std::pair<std::string, std::string>> values{{step.var, answer}};
    // Points come as x, y pairs and are numbered from 1; a trailing value without a partner is
    // skipped, so five values give two points.
    for (size_t pair = 0; pair + 1 < points.size(); pair += 2) {
        const std::string prefix = step.var + "." + decimalText(static_cast<int64_t>(pair / 2 + 1));
        values.emplace_back(prefix + ".x", decimalText(pixelOfPercent(points[pair], picture.width) + originX));
        values.emplace_back(prefix + ".y", decimalText(pixelOfPercent(points[pair + 1], picture.height) + originY));
    }
    player.setVariables(values);
    if ((diagnosticsFlags.load() & kDiagnoseAnswers) != 0) {
        log(LogLevel::Info,
            std::string("AI vision (") + vision::aiModeName(step.role) + ") " + step.var + " = \"" + answer + "\"");
    }
    return true;
}

// The executor keeps a pointer to the screen, which must outlive the table's use of it.
void addAskAiExecutor(ExecutorTable& table, IScreenSource& screen) {
    IScreenSource* source = &screen;
    table.set(EventType::VisionAsk, [source](Player& player, RunState&, const RecordedEvent& step) {
        return askAiStep(player, *source, step);
    });
}

}  // namespace vel
