#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/timing.h"
#include "macro/macro_document.h"
#include "monitor/alert.h"

namespace vel::monitor {

// Every wait of the monitor threads sleeps in slices this long, so a stop takes effect at once.
inline constexpr int32_t kSleepSliceMs = 4;

// The name a row goes by: the question of an AI row, else its crop name.
const std::string& rowDisplayName(const MonitorRow& row);

// Rows switched off or without a name are skipped everywhere.
bool rowUsable(const MonitorRow& row);

// Milliseconds between two checks of a usable row. An image row with checkms -1 is checked at every pass (0);
// AI rows are asked at most once a second, and once a minute unless the row says otherwise.
int32_t rowIntervalMs(const MonitorRow& row);

// The image thread's pause between passes: the smallest interval of the usable rows, or 1000 ms without any.
int32_t baseTickMs(const std::vector<MonitorRow>& rows);

// The alert a row raises: its name, message, delivery choices, stop and kind; the caller adds where and how
// well it saw.
Alert rowAlert(const MonitorRow& row);

// Whole milliseconds from one steady-clock time to a later one.
int64_t wholeMsBetween(int64_t fromNs, int64_t toNs);

// Whether the row still sits out its start delay (`startms`, counted from when the monitors started).
bool waitingForStart(const MonitorRow& row, int64_t startNs, int64_t nowNs);

// Whether a row last checked at `lastCheckNs` (0: never) is due for a check now.
bool rowDue(const MonitorRow& row, int64_t lastCheckNs, int64_t nowNs);

}  // namespace vel::monitor
