#pragma once

// The hot-key service's fixed log texts, kept scrambled in the program file.

#include "foundation/scrambled_text.h"

namespace vel::input {

inline constexpr ScrambledText kHotkeysUnavailablePrefix{"Hot keys are unavailable: "};
// The reason after that prefix when no thread could be had.
inline constexpr ScrambledText kHotkeyThreadFailedText{"the hot-key thread cannot be started"};
// Followed by the key's text and " is available again".
inline constexpr ScrambledText kHotkeyAvailableLeadIn{"Hot key "};
// Followed by the number of refused bindings the keyboard hook serves.
inline constexpr ScrambledText kKeyboardHookLeadIn{"Watching the keyboard for "};
inline constexpr ScrambledText kKeyboardHookRemovedText{"Keyboard hook removed: every hot key is registered"};
inline constexpr ScrambledText kKeyboardHookFailedText{
    "The keyboard hook cannot be installed: refused hot keys stay inactive"};
// Every scrambled text above: the test that no plain copy is left in the program file reads this list.
inline constexpr ScrambledView kScrambledHotkeyTexts[] = {
    kHotkeysUnavailablePrefix.view(), kHotkeyThreadFailedText.view(),  kHotkeyAvailableLeadIn.view(),
    kKeyboardHookLeadIn.view(),       kKeyboardHookRemovedText.view(), kKeyboardHookFailedText.view(),
};

}  // namespace vel::input
