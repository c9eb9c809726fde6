#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "input/hotkeys.h"

namespace vel::player {

// A hot-key setting of the document: "disabled" (exactly) sets *disabled and gives no key; an empty text gives
// the default key; anything else is parsed, and an unknown key or modifier name falls back to the default key.
input::Hotkey parseHotkeySetting(std::string_view text, uint16_t defaultUsage, bool* disabled);

// Tries the stop key as configured, then with Ctrl+Shift added, then with Ctrl+Alt added, offering each to
// `take` (which registers it); returns the first form taken, or usage 0 when none was. `tried` receives the
// three forms in the order tried.
input::Hotkey takeStopKey(input::Hotkey stopKey, const std::function<bool(input::Hotkey)>& take,
                          input::Hotkey (*tried)[3] = nullptr);

// The report made when no stop-key form could be taken.
std::string noStopKeyMessage(std::string_view macroName, const input::Hotkey (&tried)[3]);

// The report made when the stop key moved to another form.
std::string movedStopKeyMessage(std::string_view macroName, input::Hotkey configured, input::Hotkey used);

inline constexpr uint16_t kDefaultStopUsage = 0x3F;   // F6
inline constexpr uint16_t kDefaultRunUsage = 0x3D;    // F4
inline constexpr uint16_t kDefaultPauseUsage = 0x3E;  // F5

}  // namespace vel::player
