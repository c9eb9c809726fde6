/*
 * Takes one screen capture, has the OCR layer read either all of it or the step's region, and
 * stores the text in a run variable. The executor registered at the end passes each step to the
 * reading function, which clips the region to the capture, optionally joins lines and applies text
 * methods. Failures end the step with an error on the player, while a stop ends it without one.
 */
#include "engine/read_text_step.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The part of the capture that a desktop region covers, in the capture's pixels; none when they do not meet.
// Worked out in 64 bits: a region far out on a desktop that starts at a negative x must not overflow.
std::optional<Rect> partOfCapture(const Rect& region, const vision::CaptureFrame& frame) {
    // Positions become relative to the capture's corner and are then clipped. With a capture
    // starting at x = -1920 and a region at x = -2000 of width 200, the offset is -80, so left is
    // 0, right is 120 and the part is 120 wide.
    const int64_t left = std::max<int64_t>(int64_t{region.x} - frame.screenRect.x, 0);
    const int64_t top = std::max<int64_t>(int64_t{region.y} - frame.screenRect.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{region.x} - frame.screenRect.x + region.w, frame.image->width);
    const int64_t bottom = std::min<int64_t>(int64_t{region.y} - frame.screenRect.y + region.h, frame.image->height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                static_cast<int32_t>(bottom - top)};
}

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
    // Checked before the frame is judged, so a stop during the capture is not reported as a
    // capture error.
    if (!player.running.load()) return false;
    if (!usableFrame(frame)) return player.fail("could not capture the screen to read text from");
    bool regionOk = false;
    const Rect region = player.stepRegion(step, regionOk);
    if (!regionOk) return false;

    const ocr::OcrOptions options{.engine = step.ocrengine, .pageMode = step.ocrpsm};
    ocr::ReadResult result;
    // A region without width or height means the whole capture. One entirely outside the capture
    // leaves `result` empty, which is then handled like a read that found nothing.
    if (region.w < 1 || region.h < 1) {
        result = ocr::recognize(frame.image, options);
    } else if (const std::optional<Rect> part = partOfCapture(region, frame); part) {
        result = ocr::recognizeRegion(frame.image, *part, options);
    }

    std::string text = result.text;
    // Done before the text methods, so they already see a single line.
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
    // Stored before the abort check, so an empty read also replaces an earlier value. That check
    // looks at the lines read, because the text methods may have changed the text.
    player.setVariable(step.var, text);
    if (result.lines.empty() && step.abort) return player.fail("no text found to read into \"" + step.var + "\"");
    return true;
}

void addReadTextExecutor(ExecutorTable& table, IScreenSource& screen) {
    // The lambda holds `screen` by reference, so the source must outlive every copy of the table.
    table.set(EventType::ReadText, [&screen](Player& player, RunState&, const RecordedEvent& step) {
        return readTextStep(player, screen, step);
    });
}

}  // namespace vel
