#include "engine/read_text_step.h"

#include <algorithm>
#include <string>

#include "engine/expr/values.h"
#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/screen_look.h"
#include "foundation/logger.h"
#include "ocr/engine_start_gate.h"
#include "ocr/ocr.h"

namespace vel {

namespace {

constexpr std::uint32_t kDiagnoseLineCount = 0x4;
constexpr std::uint32_t kDiagnoseStoredValue = 0x8;
constexpr std::uint32_t kDiagnoseCharacterCount = 0x10;

void diagnose(std::uint32_t bit, const std::string& message) {
    if ((diagnosticsFlags.load() & bit) != 0) log(LogLevel::Info, message);
}

}  // namespace

bool readTextStep(Player& player, IScreenSource& screen, const RecordedEvent& step) {
    if (step.var.empty()) return player.fail("read_text has no variable to store into");
    // The engine may still be starting beside the run; a stop must not wait for that.
    if (!ocr::awaitEngineStart(&player.running)) return false;
    if (!ocr::isAvailable()) {
        const std::string why = ocr::engineError();
        return player.fail(why.empty() ? "OCR is not available in this build" : why);
    }

    const vision::CaptureFrame frame = screen.capture(screenRequest(player));
    if (!player.running.load()) return false;
    if (!usableFrame(frame)) return player.fail("could not capture the screen to read text from");
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) return false;

    const ocr::OcrOptions options{.engine = step.ocrengine, .pageMode = step.ocrpsm};
    const ocr::ReadResult result =
        region.w < 1 || region.h < 1
            ? ocr::recognize(frame.image, options)
            : ocr::recognizeRegion(
                  frame.image, Rect{region.x - frame.screenRect.x, region.y - frame.screenRect.y, region.w, region.h},
                  options);

    std::string text = result.text;
    if (step.oneline) std::replace(text.begin(), text.end(), '\n', ' ');
    diagnose(kDiagnoseCharacterCount, "read_text " + step.var + ": " + decimalText(static_cast<int64_t>(text.size())) +
                                          " characters read");
    diagnose(kDiagnoseLineCount, "read_text " + step.var + ": " + decimalText(static_cast<int64_t>(result.lines.size())) +
                                     " lines in " + decimalText(static_cast<int64_t>(result.elapsedMs)) + " ms");
    if (!step.text.empty()) {
        std::string error;
        text = expr::applyMethods(text, step.text, &error);
        if (!error.empty()) return player.fail("read_text " + step.var + ": " + error);
    }
    diagnose(kDiagnoseStoredValue, "read_text " + step.var + " = " + text);
    player.setVariable(step.var, text);
    if (result.lines.empty() && step.abort) return player.fail("no text found to read into \"" + step.var + "\"");
    return true;
}

void addReadTextExecutor(ExecutorTable& table, IScreenSource& screen) {
    table.set(EventType::ReadText, [&screen](Player& player, RunState&, const RecordedEvent& step) {
        return readTextStep(player, screen, step);
    });
}

}  // namespace vel
