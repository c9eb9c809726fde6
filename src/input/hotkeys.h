#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vel::input {

inline constexpr uint8_t kHotkeyCtrl = 1;
inline constexpr uint8_t kHotkeyAlt = 2;
inline constexpr uint8_t kHotkeyShift = 4;
inline constexpr uint8_t kHotkeyWin = 8;

// A key (HID usage, 0 = none) with the modifiers that must be held with it, exactly.
struct Hotkey {
    uint16_t usage = 0;
    uint8_t modifiers = 0;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// What a callback is told; the service only ever reports a press.
enum class HotkeyEvent : int32_t { Pressed = 0 };

using HotkeyCallback = std::function<void(HotkeyEvent)>;

// "Ctrl+Shift+F6": the set modifiers in the order Ctrl, Alt, Shift, Win, each followed by "+", then the key's
// name with its first letter in upper case; "None" without a key.
std::string hotkeyText(Hotkey hotkey);

// The text form back (modifier names and the key name in any ASCII case, modifiers first, "+" between,
// no blanks); {0, 0} when the text is not a hot key.
Hotkey parseHotkey(std::string_view text);

// The process-wide hot-key service on the X display of $DISPLAY. Callbacks run one at a time, in press
// order, on a thread of the service (not the one that answers the X server, so a slow callback never holds
// the keyboard), outside the service's lock, and may call the service themselves.
//
// Registers (or, for the same owner, key and modifiers, re-registers with a new callback) a global hot
// key. True when it is active: grabbed from the X server, or served by the raw-key fallback because
// another client holds it (up to eight keys; the fallback cannot keep the key from other programs). A key
// that is neither stays in the table and is tried again at every later registration change. The program's
// own injected presses of a hot key go on to the focused window instead of firing it, and modifiers the
// program's own input holds down do not change which combination the user pressed.
bool registerHotkey(Hotkey hotkey, const void* owner, HotkeyCallback callback);
// Starts the hot-key thread ahead of the first registration, so that its connection is made while the
// caller does other work. A service that cannot start is reported by the registration that follows.
void startHotkeys();
// Inside a callback: when (steady clock, ns) the hot-key thread read the press it answers; 0 elsewhere. The
// callback may run a good while after the press (a hold of the keyboard ends first, callbacks before it run):
// one that acts on the state of things at the press compares with this.
int64_t hotkeyPressReadAtNs();
// Removes every binding of the owner; no callback of the owner runs after it returns (one still running is
// waited for, unless the call comes from a callback).
void unregisterHotkeys(const void* owner);
// Removes every binding, waits for a callback still running, and ends the service's threads.
void shutdownHotkeys();
// Brings the grabs in line with the table (regrabbing everything when force is set); false when the
// hot-key thread does not run.
bool refreshHotkeys(bool force);

}  // namespace vel::input
