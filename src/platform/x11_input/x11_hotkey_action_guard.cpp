/*
 * Finds the hot keys whose press would trigger a server action under the given modifiers and has
 * lift_ remove those actions. beforePress only takes actions off; putting others back waits for
 * afterPress, while follow does both.
 */
#include "platform/x11_input/x11_hotkey_action_guard.h"

#include <X11/XKBlib.h>

#include <optional>
#include <utility>

#include "platform/x11_input/own_key_ledger.h"

namespace vel::platform {

std::vector<KeyPlace> HotkeyActionGuard::inTheWay(Display* display, unsigned mods) {
    if (mods == 0) return {};
    const std::vector<std::pair<unsigned, unsigned>> hotkeys = ownKeyLedger().hotkeys();
    if (hotkeys.empty()) return {};
    XkbDescHandle xkb = readKeyActions(display);
    XkbStateRec state{};
    // A failed read gives an empty list, the same as no conflict.
    if (!xkb || XkbGetState(display, XkbUseCoreKbd, &state) != Success) return {};
    std::vector<KeyPlace> places;
    for (auto [keycode, modifierMask] : hotkeys) {
        // Locked modifiers and the current group also decide which action a key triggers, so they
        // are included.
        std::optional<KeyPlace> place = keyPlace(xkb.get(), keycode, modifierMask | mods | state.locked_mods, state.group);
        if (place && lift_.inTheWay(display, xkb.get(), *place)) places.push_back(*place);
    }
    return places;
}

std::vector<KeyPlace> HotkeyActionGuard::beforePress(Display* display, unsigned heldMods, unsigned pressing) {
    std::vector<KeyPlace> places = inTheWay(display, heldMods | pressing);
    lift_.takeOff(display, places);
    return places;
}

void HotkeyActionGuard::follow(Display* display, unsigned heldMods) {
    std::vector<KeyPlace> places = inTheWay(display, heldMods);
    lift_.takeOff(display, places);
    lift_.putBack(display, places);
}

}  // namespace vel::platform
