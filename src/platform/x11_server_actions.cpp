#include "platform/x11_server_actions.h"

#include <algorithm>
#include <optional>

#include "platform/x11_error_trap.h"

namespace vel::platform {

namespace {

bool isServerAction(const XkbAction& action) {
    return action.type == XkbSA_SwitchScreen || action.type == XkbSA_Terminate ||
           action.type == XkbSA_XFree86Private;
}

bool placeExists(XkbDescPtr xkb, const KeyPlace& place) {
    if (place.keycode < xkb->min_key_code || place.keycode > xkb->max_key_code) return false;
    const int groups = XkbKeyNumGroups(xkb, place.keycode);
    return place.group >= 0 && place.group < groups && place.level >= 0 &&
           place.level < XkbKeyGroupWidth(xkb, place.keycode, place.group);
}

// Sends the key's symbols and actions, as `xkb` now has them, to the server. The trap keeps a refusal from
// counting against the caller's own requests, and the change is in force once the caller goes on.
void sendKey(Display* display, XkbDescPtr xkb, unsigned keycode) {
    X11ErrorTrap trap(display);
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask | XkbKeyActionsMask;
    changes.first_key_sym = static_cast<KeyCode>(keycode);
    changes.num_key_syms = 1;
    changes.first_key_act = static_cast<KeyCode>(keycode);
    changes.num_key_acts = 1;
    XkbChangeMap(display, xkb, &changes);
    trap.sync();
}

}  // namespace

XkbDescHandle readKeyActions(Display* display) {
    return XkbDescHandle(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd));
}

std::optional<KeyPlace> keyPlace(XkbDescPtr xkb, unsigned keycode, unsigned modifierMask, int group) {
    if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) return std::nullopt;
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups <= 0) return std::nullopt;
    // A group beyond the key's own wraps around, the keymaps' usual rule for keys with fewer groups.
    const int keyGroup = std::max(group, 0) % groups;
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, keyGroup);
    const unsigned relevant = modifierMask & type->mods.mask;
    int level = 0;
    for (int i = 0; i < type->map_count; ++i) {
        if (type->map[i].active && type->map[i].mods.mask == relevant) {
            level = type->map[i].level;
            break;
        }
    }
    return KeyPlace{keycode, keyGroup, level};
}

bool hasServerAction(XkbDescPtr xkb, const KeyPlace& place) {
    if (!placeExists(xkb, place) || !XkbKeyHasActions(xkb, place.keycode)) return false;
    return isServerAction(*XkbKeyActionEntry(xkb, place.keycode, place.level, place.group));
}

int activeGroup(Display* display) {
    XkbStateRec state{};
    return XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
}

void ServerActionLift::takeOff(Display* display, const std::vector<KeyPlace>& places) {
    XkbDescHandle xkb;
    for (const KeyPlace& place : places) {
        if (holds(place)) continue;
        if (!xkb) xkb = readKeyActions(display);
        if (!xkb || !hasServerAction(xkb.get(), place)) continue;
        Lifted lifted{place, XkbKeySymEntry(xkb.get(), place.keycode, place.level, place.group),
                      XkbKeySymEntry(xkb.get(), place.keycode, 0, place.group),
                      *XkbKeyActionEntry(xkb.get(), place.keycode, place.level, place.group)};
        // Both go: a key whose actions come from the keymap's interpretations would get its action back from
        // its symbol, and a client looking the key up should see the key, not the console switch.
        XkbKeySymEntry(xkb.get(), place.keycode, place.level, place.group) = lifted.replacement;
        XkbKeyActionEntry(xkb.get(), place.keycode, place.level, place.group)->type = XkbSA_NoAction;
        sendKey(display, xkb.get(), place.keycode);
        lifted_.push_back(lifted);
    }
}

void ServerActionLift::putBack(Display* display, const std::vector<KeyPlace>& keep) {
    XkbDescHandle xkb;
    std::erase_if(lifted_, [&](const Lifted& lifted) {
        if (std::find(keep.begin(), keep.end(), lifted.place) != keep.end()) return false;
        if (!xkb) xkb = readKeyActions(display);
        if (!xkb || !placeExists(xkb.get(), lifted.place)) return true;
        const KeyPlace& place = lifted.place;
        // A keymap loaded meanwhile keeps its own symbols.
        if (XkbKeySymEntry(xkb.get(), place.keycode, place.level, place.group) != lifted.replacement) return true;
        XkbKeySymEntry(xkb.get(), place.keycode, place.level, place.group) = lifted.keysym;
        // The server drops the actions of a key that has none left; they come back as a fresh set.
        if (!XkbKeyHasActions(xkb.get(), place.keycode) &&
            XkbResizeKeyActions(xkb.get(), static_cast<int>(place.keycode), XkbKeyNumSyms(xkb.get(), place.keycode)) ==
                nullptr)
            return true;
        *XkbKeyActionEntry(xkb.get(), place.keycode, place.level, place.group) = lifted.action;
        sendKey(display, xkb.get(), place.keycode);
        return true;
    });
}

bool ServerActionLift::holds(const KeyPlace& place) const {
    return std::any_of(lifted_.begin(), lifted_.end(), [&](const Lifted& lifted) { return lifted.place == place; });
}

}  // namespace vel::platform
