#pragma once

// The monitors' fixed texts, most of them kept scrambled in the program file, and the switch of their extra
// log lines.

#include "foundation/logger.h"
#include "foundation/scrambled_text.h"

namespace vel::monitor {

inline constexpr ScrambledText kWatchingLogText{"monitors: watching the screen"};
inline constexpr ScrambledText kStoppedWatchingLogText{"monitors: stopped watching the screen"};
inline constexpr ScrambledText kStartingText{"Monitors starting."};
inline constexpr ScrambledText kNoRowsText{"No monitor row is switched on."};
inline constexpr ScrambledText kCaptureFailedText{"The screen could not be captured."};
inline constexpr ScrambledText kStoppedText{"Monitors stopped."};
// Each prefix opens the double quote around the row's name; the caller closes it.
inline constexpr ScrambledText kMissingCropPrefix{"Missing image \""};
inline constexpr ScrambledText kAlertPrefix{"Alert: \""};
inline constexpr ScrambledText kAiRowPrefix{"AI row \""};
// Every scrambled text above: the test that no plain copy is left in the program file reads this list.
inline constexpr ScrambledView kScrambledMonitorTexts[] = {
    kWatchingLogText.view(),   kStoppedWatchingLogText.view(), kStartingText.view(),
    kNoRowsText.view(),        kCaptureFailedText.view(),      kStoppedText.view(),
    kMissingCropPrefix.view(), kAlertPrefix.view(),            kAiRowPrefix.view(),
};

inline constexpr const char* kVerboseMatchPrefix = "monitors: \"";
inline constexpr const char* kVerboseAlertPrefix = "monitors: alert on ";
inline constexpr const char* kVerbosePassPrefix = "monitors: capture ";

// The diagnostics bit of the monitors' extra log lines; nothing in the player sets it.
inline constexpr std::uint32_t kMonitorDiagnosticsBit = 0x80;

inline bool verboseMonitorLines() { return (diagnosticsFlags.load() & kMonitorDiagnosticsBit) != 0; }

}  // namespace vel::monitor
