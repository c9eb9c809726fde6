/*
 * Turns a hot-key setting into a key, finds a form of the stop key that can be taken and words the
 * reports for a moved or refused one, with usage 0 meaning no key throughout.
 */
#include "app/stop_key.h"

#include "app/report.h"

namespace vel::player {

input::Hotkey parseHotkeySetting(std::string_view text, uint16_t defaultUsage, bool* disabled) {
    if (disabled) *disabled = false;
    if (text == "disabled") {
        if (disabled) *disabled = true;
        return {};
    }
    if (text.empty()) return {defaultUsage, 0};
    input::Hotkey key = input::parseHotkey(text);
    // Only the usage is replaced; the modifiers parseHotkey returned stay.
    if (key.usage == 0) key.usage = defaultUsage;
    return key;
}

input::Hotkey takeStopKey(input::Hotkey stopKey, const std::function<bool(input::Hotkey)>& take,
                          input::Hotkey (*tried)[3]) {
    // F6 gives F6, Ctrl+Shift+F6 and Ctrl+Alt+F6. Modifiers add to the configured ones, so a key
    // that already has Ctrl+Shift is offered twice.
    const input::Hotkey forms[3] = {
        stopKey,
        {stopKey.usage, static_cast<uint8_t>(stopKey.modifiers | input::kHotkeyCtrl | input::kHotkeyShift)},
        {stopKey.usage, static_cast<uint8_t>(stopKey.modifiers | input::kHotkeyCtrl | input::kHotkeyAlt)},
    };
    if (tried)
        for (int i = 0; i < 3; ++i) (*tried)[i] = forms[i];
    // Stops at the first success, so no later form is registered as well.
    for (const auto& form : forms)
        if (take(form)) return form;
    return {};
}

std::string noStopKeyMessage(std::string_view macroName, const input::Hotkey (&tried)[3]) {
    return player::quoted(macroName) + " did not start: the system refused every stop key it tried (" + input::hotkeyText(tried[0]) +
           ", " + input::hotkeyText(tried[1]) + ", " + input::hotkeyText(tried[2]) +
           "), and a macro that cannot be stopped will not be run.";
}

std::string movedStopKeyMessage(std::string_view macroName, input::Hotkey configured, input::Hotkey used) {
    // The blank line shows in the box; report() makes it one space on standard error.
    return player::quoted(macroName) + " is about to run.\n\n" + input::hotkeyText(configured) +
           " was unavailable on this computer, so press " + input::hotkeyText(used) + " to stop it.";
}

}  // namespace vel::player
