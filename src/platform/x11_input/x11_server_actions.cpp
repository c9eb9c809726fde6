#include "platform/x11_input/x11_server_actions.h"

#include <algorithm>
#include <optional>

#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_display/x11_error_trap.h"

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

namespace {

KeyPlace placeOf(const LiftRecord& record) { return KeyPlace{record.keycode, record.group, record.level}; }

// The place still carries what a lift left there: nobody loaded a keymap of their own meanwhile.
bool carriesLift(XkbDescPtr xkb, const LiftRecord& record) {
    const KeyPlace place = placeOf(record);
    return placeExists(xkb, place) &&
           XkbKeySymEntry(xkb, place.keycode, place.level, place.group) == record.replacement &&
           !hasServerAction(xkb, place);
}

std::optional<LiftRecord> liftPlace(Display* display, XkbDescPtr xkb, const KeyPlace& place) {
    if (!hasServerAction(xkb, place)) return std::nullopt;
    LiftRecord record;
    record.keycode = place.keycode;
    record.group = place.group;
    record.level = place.level;
    record.keysym = XkbKeySymEntry(xkb, place.keycode, place.level, place.group);
    record.replacement = XkbKeySymEntry(xkb, place.keycode, 0, place.group);
    record.action = *XkbKeyActionEntry(xkb, place.keycode, place.level, place.group);
    // Both go: a key whose actions come from the keymap's interpretations would get its action back from
    // its symbol, and a client looking the key up should see the key, not the console switch.
    XkbKeySymEntry(xkb, place.keycode, place.level, place.group) = record.replacement;
    XkbKeyActionEntry(xkb, place.keycode, place.level, place.group)->type = XkbSA_NoAction;
    sendKey(display, xkb, place.keycode);
    return record;
}

void restorePlace(Display* display, XkbDescPtr xkb, const LiftRecord& record) {
    // A keymap loaded meanwhile keeps its own symbols.
    if (!carriesLift(xkb, record)) return;
    const KeyPlace place = placeOf(record);
    XkbKeySymEntry(xkb, place.keycode, place.level, place.group) = record.keysym;
    // The server drops the actions of a key that has none left; they come back as a fresh set.
    if (!XkbKeyHasActions(xkb, place.keycode) &&
        XkbResizeKeyActions(xkb, static_cast<int>(place.keycode), XkbKeyNumSyms(xkb, place.keycode)) == nullptr)
        return;
    *XkbKeyActionEntry(xkb, place.keycode, place.level, place.group) = record.action;
    sendKey(display, xkb, place.keycode);
}

// Puts back each place of `released` that no record holds any more (each place once).
void restoreUnheld(Display* display, XkbDescPtr xkb, const std::vector<LiftRecord>& records,
                   const std::vector<LiftRecord>& released) {
    std::vector<LiftRecord> done;
    for (const LiftRecord& record : released) {
        if (placeIsHeld(records, record) || placeIsHeld(done, record)) continue;
        restorePlace(display, xkb, record);
        done.push_back(record);
    }
}

// Under the grab: holders that ended without letting go lose their records, and their places come back.
void dropDeadHolders(Display* display, XkbDescPtr xkb, std::vector<LiftRecord>& records, const LiftHolder& self) {
    const std::vector<LiftRecord> dead = dropLiftHolders(records, [&](uint64_t window, uint64_t token) {
        return !(window == self.window() && token == self.token()) && !liftHolderLives(display, window, token);
    });
    restoreUnheld(display, xkb, records, dead);
}

}  // namespace

void ServerActionLift::takeOff(Display* display, const std::vector<KeyPlace>& places) {
    std::vector<KeyPlace> wanted;
    for (const KeyPlace& place : places)
        if (!holds(place) && std::find(wanted.begin(), wanted.end(), place) == wanted.end()) wanted.push_back(place);
    if (wanted.empty()) return;
    if (!holder_.valid()) {
        holder_.create(display);
        desktopLedger().noteLiftHolder(holder_.window(), holder_.token());
    }
    {
        ServerGrab grab(display);
        XkbDescHandle xkb = readKeyActions(display);
        if (xkb) {
            std::vector<LiftRecord> records = readLiftRecords(display);
            dropDeadHolders(display, xkb.get(), records, holder_);
            for (const KeyPlace& place : wanted) {
                LiftRecord probe;
                probe.keycode = place.keycode;
                probe.group = place.group;
                probe.level = place.level;
                auto shared = std::find_if(records.begin(), records.end(),
                                           [&](const LiftRecord& record) { return record.samePlace(probe); });
                std::optional<LiftRecord> mine;
                if (shared != records.end() && carriesLift(xkb.get(), *shared)) {
                    mine = *shared;
                } else {
                    // Records of a place whose keymap was replaced meanwhile tell nothing any more.
                    std::erase_if(records, [&](const LiftRecord& record) { return record.samePlace(probe); });
                    mine = liftPlace(display, xkb.get(), place);
                }
                if (!mine) continue;
                mine->holder = holder_.window();
                mine->token = holder_.token();
                records.push_back(*mine);
                lifted_.push_back(*mine);
            }
            writeLiftRecords(display, records);
        }
    }
    if (lifted_.empty()) {
        holder_.destroy(display);
        desktopLedger().noteLiftHolder(0, 0);
    }
}

void ServerActionLift::putBack(Display* display, const std::vector<KeyPlace>& keep) {
    std::vector<LiftRecord> leaving;
    std::erase_if(lifted_, [&](const LiftRecord& record) {
        const bool kept = std::find(keep.begin(), keep.end(), placeOf(record)) != keep.end();
        if (!kept) leaving.push_back(record);
        return !kept;
    });
    if (leaving.empty()) return;
    {
        ServerGrab grab(display);
        XkbDescHandle xkb = readKeyActions(display);
        if (xkb) {
            std::vector<LiftRecord> records = readLiftRecords(display);
            std::erase_if(records, [&](const LiftRecord& record) {
                return record.holder == holder_.window() && record.token == holder_.token() &&
                       placeIsHeld(leaving, record);
            });
            dropDeadHolders(display, xkb.get(), records, holder_);
            restoreUnheld(display, xkb.get(), records, leaving);
            writeLiftRecords(display, records);
        }
    }
    if (lifted_.empty()) {
        holder_.destroy(display);
        desktopLedger().noteLiftHolder(0, 0);
    }
}

bool ServerActionLift::holds(const KeyPlace& place) const {
    return std::any_of(lifted_.begin(), lifted_.end(), [&](const LiftRecord& record) { return placeOf(record) == place; });
}

bool ServerActionLift::inTheWay(Display* display, XkbDescPtr xkb, const KeyPlace& place) const {
    if (hasServerAction(xkb, place) || holds(place)) return true;
    LiftRecord probe;
    probe.keycode = place.keycode;
    probe.group = place.group;
    probe.level = place.level;
    return placeIsHeld(readLiftRecords(display), probe);
}

void releaseLiftHolder(Display* display, uint64_t window, uint64_t token) {
    if (window == 0) return;
    ServerGrab grab(display);
    XkbDescHandle xkb = readKeyActions(display);
    if (!xkb) return;
    std::vector<LiftRecord> records = readLiftRecords(display);
    const std::vector<LiftRecord> released = dropLiftHolders(records, [&](uint64_t holder, uint64_t holderToken) {
        return (holder == window && holderToken == token) || !liftHolderLives(display, holder, holderToken);
    });
    restoreUnheld(display, xkb.get(), records, released);
    writeLiftRecords(display, records);
}

}  // namespace vel::platform
