// The AI thread: due AI rows each capture the screen and ask the AI-vision gateway about their region,
// within the rate budget.
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "monitor/ai_checks.h"
#include "monitor/monitor_texts.h"
#include "monitor/monitors.h"
#include "monitor/row_rules.h"

namespace vel::monitor {

namespace {

constexpr int32_t kSweepPauseAfterDueMs = 50;
constexpr int32_t kSweepPauseIdleMs = 200;
constexpr int32_t kQuestionTimeoutMs = 30000;
constexpr int kModeCount = 0;
constexpr int kModeExplain = 2;
constexpr const char* kVerboseAiPrefix = "monitors: AI row ";

std::string rectText(const Rect& rect) {
    return decimalText(rect.x) + "," + decimalText(rect.y) + " " + decimalText(rect.w) + "x" + decimalText(rect.h);
}

}  // namespace

void Monitors::aiLoop() {
    while (running_.load()) {
        const std::vector<MonitorRow> rows = snapshotRows();
        bool anyDue = false;
        for (size_t index = 0; index < rows.size() && running_.load(); ++index) {
            const MonitorRow& row = rows[index];
            if (!row.ai || !rowUsable(row)) continue;
            const int64_t now = seams_.nowNs();
            RowState state = rowState(row);
            if (waitingForStart(row, startTime_.load(), now)) continue;
            if (!rowDue(row, state.lastCheck, now)) continue;
            // Stored before the budget is asked: a refused or failed check waits a whole interval too.
            state.lastCheck = now;
            setRowState(row, state);
            anyDue = true;
            if (!takeAiBudget()) {
                setStatus(kAiRowPrefix.text() + row.ask +
                          "\" — skipped this check to stay under the account's AI rate limit.");
                if (verboseMonitorLines())
                    log(LogLevel::Info, std::string(kVerboseAiPrefix) + row.ask + " skipped, rate budget spent");
                continue;
            }
            const vision::CaptureFrame frame = seams_.capture(captureRequest());
            if (!running_.load()) break;
            if (frame.image.empty()) {
                setStatus(kCaptureFailedText.text());
                continue;
            }
            activeRow_.store(static_cast<int32_t>(index));
            checkAiRow(row, state, frame);
            setRowState(row, state);
            activeRow_.store(-1);
        }
        const int32_t pauseMs = anyDue ? kSweepPauseAfterDueMs : kSweepPauseIdleMs;
        seams_.sleepUntil(seams_.nowNs() + pauseMs * kNsPerMs, running_, kSleepSliceMs);
    }
}

bool Monitors::takeAiBudget() { return aiBudget_.take(seams_.nowNs()); }

void Monitors::checkAiRow(const MonitorRow& row, RowState& state, const vision::CaptureFrame& frame) {
    const std::string prefix = kAiRowPrefix.text() + row.ask + "\"";
    if (!seams_.aiAvailable()) {
        setStatus(prefix + " needs the Velmaron app and a signed-in account.");
        return;
    }

    const Point frameOrigin{frame.screenRect.x, frame.screenRect.y};
    const Image picture = aiPicture(frame.image, frameOrigin, row.region);
    // The region's own corner, even where cutting to the frame moved the picture's real one.
    const Point origin = row.region.empty() ? frameOrigin : Point{row.region.x, row.region.y};
    const bool verbose = verboseMonitorLines();
    if (verbose)
        log(LogLevel::Info, std::string(kVerboseAiPrefix) + "frame " + decimalText(frame.image->width) + "x" +
                                decimalText(frame.image->height) + " at " + decimalText(frameOrigin.x) + "," +
                                decimalText(frameOrigin.y) + "; region " + rectText(row.region) + "; sending " +
                                decimalText(picture.width) + "x" + decimalText(picture.height) +
                                "; duplication=" + (frame.direct ? "yes" : "no") +
                                " note=" + (frame.note.empty() ? std::string("-") : frame.note));
    if (picture.empty()) {
        setStatus(prefix + ".");
        return;
    }
    if (looksBlank(picture)) {
        setStatus(prefix + ": that area came back blank, so it was not sent. Nothing was charged.");
        if (verbose)
            log(LogLevel::Info, std::string(kVerboseAiPrefix) + row.ask + " -> skipped, the capture was blank");
        return;
    }

    vision::AiRequest request;
    request.model = row.aiModel;
    request.reasoning = row.aiReasoning;
    request.temperature = row.aiTemp;
    request.requestTimeoutMs = kQuestionTimeoutMs;
    request.running = &running_;
    request.retryBudgetMs = 0;
    std::string answer;
    std::vector<double> points;
    std::string error;
    const bool answered =
        seams_.askAi(picture, row.ask, row.every ? kModeExplain : kModeCount, request, answer, points, error);
    if (!running_.load()) return;  // stopped meanwhile: the answer no longer matters
    if (!answered) {
        setStatus(prefix + ": " + aiFailureReason(error));
        if (verbose) log(LogLevel::Info, std::string(kVerboseAiPrefix) + row.ask + " failed: " + error);
        return;
    }

    const bool found = answerFound(row, answer);
    const bool previous = state.found;
    state.found = found;
    if (verbose)
        log(LogLevel::Info, std::string(kVerboseAiPrefix) + row.ask + " -> " +
                                (answer.empty() ? std::string("(nothing)") : answer) +
                                (found ? " [found]" : " [not found]"));
    const bool raise = row.every || (row.gone ? previous && !found : found && !previous);
    if (!raise) return;

    Alert alert = rowAlert(row);
    if (alert.message.empty()) alert.message = answer;
    if (row.every) {
        // A row that reports every answer never stops the macro, and every answer counts as one that appeared.
        alert.stop = false;
        alert.kind = AlertKind::Appeared;
    }
    const Rect at = aiAlertRect(points, picture.width, picture.height, origin, row.region);
    alert.x = at.x;
    alert.y = at.y;
    alert.w = at.w;
    alert.h = at.h;
    alertCount_.fetch_add(1);
    setStatus(prefix + " — " + answer);
    raiseAlert(alert);
}

}  // namespace vel::monitor
