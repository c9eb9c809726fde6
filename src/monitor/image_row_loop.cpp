// The image thread: one capture per pass, every due image row matched against it.
#include <algorithm>
#include <memory>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "monitor/monitor_texts.h"
#include "monitor/monitors.h"
#include "monitor/row_rules.h"

namespace vel::monitor {

namespace {

bool usableFrame(const vision::CaptureFrame& frame) { return !frame.image.empty(); }

const char* matchKind(const MonitorRow& row) {
    if (row.band.enabled) return "mask";
    return row.gray ? "shape" : "color";
}

}  // namespace

void Monitors::regularLoop() {
    log(LogLevel::Info, kWatchingLogText.text());
    while (running_.load()) {
        const std::vector<MonitorRow> rows = snapshotRows();
        serveObserver();
        const bool anyUsable = std::any_of(rows.begin(), rows.end(), rowUsable);
        if (!anyUsable && !observer_) {
            setStatus(kNoRowsText.text());
            waitTick();
            continue;
        }

        // One capture serves every row of the pass, even when no image row is due: the frame stays cached
        // for the AI thread and the run's own steps.
        const int64_t captureStart = seams_.nowNs();
        const SearchMemory::SharedFrame frame =
            std::make_shared<const vision::CaptureFrame>(seams_.capture(captureRequest()));
        if (!running_.load()) break;
        if (!usableFrame(*frame)) {
            setStatus(kCaptureFailedText.text());
            waitTick();
            continue;
        }
        const int64_t rowsStart = seams_.nowNs();

        for (size_t index = 0; index < rows.size() && running_.load(); ++index) {
            const MonitorRow& row = rows[index];
            if (!rowUsable(row) || row.ai) continue;
            const int64_t now = seams_.nowNs();
            if (waitingForStart(row, startTime_.load(), now)) continue;
            RowState state = rowState(row);
            if (!rowDue(row, state.lastCheck, now)) continue;
            // The check counts as done from here, whatever happens below.
            state.lastCheck = now;
            setRowState(row, state);
            activeRow_.store(static_cast<int32_t>(index));
            if (checkImageRow(row, frame) && index + 1 < rows.size()) waitGap();
        }
        activeRow_.store(-1);
        if (verboseMonitorLines()) {
            const int64_t end = seams_.nowNs();
            log(LogLevel::Info, std::string(kVerbosePassPrefix) +
                                    decimalText(wholeMsBetween(captureStart, rowsStart)) + " ms, rows " +
                                    decimalText(wholeMsBetween(rowsStart, end)) + " ms (gap " +
                                    decimalText(gapMs_.load()) + " ms each), about to sleep " +
                                    decimalText(baseTickMs_.load()) + " ms");
        }
        waitTick();
    }
    activeRow_.store(-1);
    started_.store(false);
    log(LogLevel::Info, kStoppedWatchingLogText.text());
    setStatus(kStoppedText.text());
}

void Monitors::serveObserver() {
    if (!observer_ || observerPeriodMs_ < 1) return;
    const int64_t now = seams_.nowNs();
    if (wholeMsBetween(observerLastCall_, now) < observerPeriodMs_) return;
    observer_();
    observerLastCall_ = now;
}

bool Monitors::checkImageRow(const MonitorRow& row, const SearchMemory::SharedFrame& frame) {
    const Crop* crop = cropLibrary != nullptr ? cropLibrary->find(row.image) : nullptr;
    if (crop != nullptr && crop->image.empty() && !crop->unreadable.empty()) {
        // The picture will not become readable while the program runs: the user hears of it once, and the row
        // stays off rather than passing for one that watches and never finds.
        const std::string reason = "Monitor row \"" + row.image + "\" is off: " + crop->unreadable + ".";
        setStatus(reason);
        if (unreadableCropsTold_.insert(crop).second && rowOffCallback_) rowOffCallback_(reason);
        return false;
    }
    if (crop == nullptr || crop->image.empty()) {
        setStatus(kMissingCropPrefix.text() + row.image + "\".");
        return false;
    }

    vision::MatchOptions options;
    options.threshold = row.threshold;
    options.gray = row.gray;
    options.band = row.band;
    options.running = &running_;
    const Point origin{frame->screenRect.x, frame->screenRect.y};
    const int64_t matchStart = seams_.nowNs();
    // A search cut short by a stop says nothing about the screen: it is not remembered.
    const vision::Match match = searchMemory_.search(
        row, *crop, frame,
        [&](const Image& image, Point at, const Rect& region) {
            return seams_.findImage(image, at, crop->image, region, options);
        },
        [this] { return running_.load(); });
    if (verboseMonitorLines())
        log(LogLevel::Info, std::string(kVerboseMatchPrefix) + row.image + "\" matched on " + matchKind(row) + " in " +
                                decimalText(wholeMsBetween(matchStart, seams_.nowNs())) + " ms");

    RowState state = rowState(row);
    const bool previous = state.found;
    state.found = match.found;
    setRowState(row, state);
    const bool raise = row.gone ? previous && !match.found : match.found && !previous;
    if (!raise) return false;

    Alert alert = rowAlert(row);
    alert.score = match.score;  // for a gone alert, the score of the search that missed
    if (row.gone) {
        alert.x = row.region.x;
        alert.y = row.region.y;
        alert.w = row.region.w;
        alert.h = row.region.h;
    } else {
        alert.x = match.x + origin.x;
        alert.y = match.y + origin.y;
        alert.w = crop->image.width;
        alert.h = crop->image.height;
    }
    alertCount_.fetch_add(1);
    const std::string change = row.gone ? " went away" : " appeared " + alert.positionText();
    setStatus(kAlertPrefix.text() + row.image + "\"" + change + " — " +
              (row.message.empty() ? std::string("no message") : row.message));
    if (verboseMonitorLines())
        log(LogLevel::Info, std::string(kVerboseAlertPrefix) + row.image +
                                (row.gone ? std::string(" disappeared") : " matched " + alert.positionText()));
    raiseAlert(alert);
    return true;
}

}  // namespace vel::monitor
