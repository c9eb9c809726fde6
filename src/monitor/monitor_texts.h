#pragma once

// The monitors' fixed status texts and the switch of their extra log lines.

#include "foundation/logger.h"

namespace vel::monitor {

inline constexpr const char* kStartingText = "Monitors starting.";
inline constexpr const char* kNoRowsText = "No monitor row is switched on.";
inline constexpr const char* kCaptureFailedText = "The screen could not be captured.";
inline constexpr const char* kStoppedText = "Monitors stopped.";
// Each prefix opens the double quote around the row's name; the caller closes it.
inline constexpr const char* kMissingCropPrefix = "Missing image \"";
inline constexpr const char* kAlertPrefix = "Alert: \"";
inline constexpr const char* kAiRowPrefix = "AI row \"";
inline constexpr const char* kVerboseMatchPrefix = "monitors: \"";
inline constexpr const char* kVerboseAlertPrefix = "monitors: alert on ";
inline constexpr const char* kVerbosePassPrefix = "monitors: capture ";

// The diagnostics bit of the monitors' extra log lines; nothing in the player sets it.
inline constexpr std::uint32_t kMonitorDiagnosticsBit = 0x80;

inline bool verboseMonitorLines() { return (diagnosticsFlags.load() & kMonitorDiagnosticsBit) != 0; }

}  // namespace vel::monitor
