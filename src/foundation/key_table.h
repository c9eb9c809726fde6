#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

// One key. Every key inside the program is a USB HID keyboard usage (page 7); usage 0 means no key and has no
// row. The other columns serve the places that talk to the system: scripts and hot-key texts (name), the
// recorded Windows data of a macro (virtual key, set-1 scan code and its E0 flag) and the X11 input layer
// (Linux evdev code; the X11 keycode is that plus kX11KeycodeOffset).
struct KeyInfo {
    std::uint16_t usage;
    std::uint16_t virtualKey;
    std::uint16_t scanCode;
    bool extended;
    const char* name;  // lower-case ASCII, no blanks
    std::uint16_t evdevCode;
};

inline constexpr std::size_t kKeyTableRows = 116;
inline constexpr std::uint16_t kX11KeycodeOffset = 8;

// The rows in their fixed order; usages and names are unique.
extern const std::array<KeyInfo, kKeyTableRows> keyTable;

// The usage of a key name or alias ("esc", "ctrl", ...), ignoring ASCII case; blanks are not trimmed. 0 for an
// empty or unknown name.
std::uint16_t keyUsageFromName(std::string_view name);

// The table's own name of a usage ("enter" also for a usage read as "return"); "" for a usage without a row.
const char* keyName(std::uint16_t usage);

// The scan code of a usage; *extended (when given) receives the E0 flag. 0 and false without a row.
std::uint16_t keyScanCode(std::uint16_t usage, bool* extended);

// The Windows virtual-key code of a usage, 0 without a row.
std::uint16_t keyVirtualKey(std::uint16_t usage);

// The Linux evdev key code of a usage, 0 without a row.
std::uint16_t keyEvdevCode(std::uint16_t usage);

// The row of a usage, or null.
const KeyInfo* keyInfoForUsage(std::uint16_t usage);

// Reverse lookups, null when no row matches. Virtual keys are not unique ("enter" and "kpenter" share 0x0D):
// the first row in table order wins. Scan codes are unique only together with the extended flag.
const KeyInfo* keyInfoForVirtualKey(std::uint16_t virtualKey);
const KeyInfo* keyInfoForScanCode(std::uint16_t scanCode, bool extended);
const KeyInfo* keyInfoForEvdevCode(std::uint16_t evdevCode);

}  // namespace vel
