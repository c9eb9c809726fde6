#include <array>

#include "foundation/key_table.h"
#include "foundation/text.h"
#include "input/hotkeys.h"

namespace vel::input {

namespace {

struct ModifierName {
    uint8_t bit;
    std::string_view parseName;
    std::string_view displayName;
};

// The order of the text form.
constexpr std::array<ModifierName, 4> kModifierNames{{
    {kHotkeyCtrl, "ctrl", "Ctrl"},
    {kHotkeyAlt, "alt", "Alt"},
    {kHotkeyShift, "shift", "Shift"},
    {kHotkeyWin, "win", "Win"},
}};

}  // namespace

std::string hotkeyText(Hotkey hotkey) {
    if (hotkey.usage == 0) return "None";
    std::string text;
    for (const ModifierName& modifier : kModifierNames) {
        if (hotkey.modifiers & modifier.bit) {
            text += modifier.displayName;
            text += '+';
        }
    }
    std::string name = keyName(hotkey.usage);
    if (!name.empty()) name[0] = toUpperAscii(name[0]);
    return text + name;
}

Hotkey parseHotkey(std::string_view text) {
    if (text.empty()) return {};
    uint8_t modifiers = 0;
    for (;;) {
        size_t plus = text.find('+');
        if (plus == std::string_view::npos) break;
        std::string part = toLowerAscii(text.substr(0, plus));
        text.remove_prefix(plus + 1);
        bool known = false;
        for (const ModifierName& modifier : kModifierNames) {
            if (part == modifier.parseName) {
                modifiers |= modifier.bit;
                known = true;
            }
        }
        if (!known) return {};
    }
    uint16_t usage = keyUsageFromName(toLowerAscii(text));
    if (usage == 0) return {};
    return Hotkey{usage, modifiers};
}

}  // namespace vel::input
