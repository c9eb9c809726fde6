/*
 * Holds the timing and naming rules of monitor rows as functions of their arguments alone, without
 * state or locks. baseTickMs builds on rowUsable and rowIntervalMs, and rowDue measures the time
 * since the last check against the same interval.
 */
#include "monitor/row_rules.h"

#include <algorithm>

namespace vel::monitor {

namespace {

constexpr int32_t kDefaultImageIntervalMs = 1000;
constexpr int32_t kDefaultAiIntervalMs = 60000;
constexpr int32_t kLeastAiIntervalMs = 1000;
constexpr int32_t kTickWithoutRowsMs = 1000;

}  // namespace

const std::string& rowDisplayName(const MonitorRow& row) { return row.ai ? row.ask : row.image; }

bool rowUsable(const MonitorRow& row) { return row.on && !rowDisplayName(row).empty(); }

// For an AI row 0 gives 60000, while 500 or a negative value gives 1000. For an image row -1 gives
// 0, 250 stays 250, and 0 or -5 gives 1000.
int32_t rowIntervalMs(const MonitorRow& row) {
    if (row.ai) {
        if (row.checkMs == 0) return kDefaultAiIntervalMs;
        return std::max(row.checkMs, kLeastAiIntervalMs);
    }
    if (row.checkMs == -1) return 0;
    if (row.checkMs >= 1) return row.checkMs;
    return kDefaultImageIntervalMs;
}

int32_t baseTickMs(const std::vector<MonitorRow>& rows) {
    bool any = false;
    int32_t least = 0;
    for (const MonitorRow& row : rows) {
        if (!rowUsable(row)) continue;
        const int32_t interval = rowIntervalMs(row);
        // The flag marks the first usable row, since 0 is a real interval and cannot mean "none
        // yet".
        least = any ? std::min(least, interval) : interval;
        any = true;
    }
    return any ? std::max(least, 0) : kTickWithoutRowsMs;
}

Alert rowAlert(const MonitorRow& row) {
    Alert alert;
    alert.name = rowDisplayName(row);
    alert.message = row.message;
    alert.popup = row.popup;
    alert.telegram = row.telegram;
    alert.discord = row.discord;
    alert.shot = row.shot;
    alert.stop = row.stop;
    alert.kind = row.gone ? AlertKind::WentAway : AlertKind::Appeared;
    return alert;
}

// The division drops the fraction: 999.9 ms counts as 999, so a row with interval 1000 is not due
// yet.
int64_t wholeMsBetween(int64_t fromNs, int64_t toNs) { return (toNs - fromNs) / kNsPerMs; }

bool waitingForStart(const MonitorRow& row, int64_t startNs, int64_t nowNs) {
    return row.startMs > 0 && wholeMsBetween(startNs, nowNs) < row.startMs;
}

bool rowDue(const MonitorRow& row, int64_t lastCheckNs, int64_t nowNs) {
    return lastCheckNs == 0 || wholeMsBetween(lastCheckNs, nowNs) >= rowIntervalMs(row);
}

}  // namespace vel::monitor
