/*
 * Counts the bindings per keycode and mask in held_, while whole_ names the keys that a single
 * AnyModifier grab covers. take() and give() move the counts up and down; letGoOfAll() and
 * takeAllAgain() release and restore the server's grabs from the same list. Grab requests run
 * under an X11ErrorTrap, whose sync() waits for the server and tells whether it refused one.
 */
#include "platform/x11_input/x11_key_grabs.h"

#include "platform/x11_display/x11_error_trap.h"

namespace vel::platform {

namespace {

// A refusal comes back as an error, for the caller's trap.
void grabKey(Display* display, Window root, unsigned keycode, unsigned mask) {
    // The pointer stays asynchronous; only the keyboard freezes on the press, until XAllowEvents.
    XGrabKey(display, static_cast<int>(keycode), mask, root, False, GrabModeAsync, GrabModeSync);
}

}  // namespace

bool KeyGrabs::holdsAny(unsigned keycode) const {
    // Pairs sort by keycode first, so this lands on the key's lowest mask, if it has one.
    auto first = held_.lower_bound({keycode, 0u});
    return first != held_.end() && first->first.first == keycode;
}

bool KeyGrabs::take(unsigned keycode, const std::vector<unsigned>& masks) {
    if (whole_.count(keycode) == 0 && !holdsAny(keycode)) {
        X11ErrorTrap trap(display_);
        grabKey(display_, root_, keycode, AnyModifier);
        // Refused (another client holds a combination of the key): nothing was taken, and the masks are
        // grabbed one by one below.
        if (trap.sync()) whole_.insert(keycode);
    }
    if (whole_.count(keycode) == 0) {
        std::vector<unsigned> fresh;
        // Only masks not yet held are grabbed, so giving back after a refusal can't drop a grab
        // another binding uses.
        for (unsigned mask : masks)
            if (held_.count({keycode, mask}) == 0) fresh.push_back(mask);
        X11ErrorTrap trap(display_);
        for (unsigned mask : fresh) grabKey(display_, root_, keycode, mask);
        if (!trap.sync()) {
            // Give back the ones we got.
            for (unsigned mask : fresh) XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
            trap.sync();
            return false;
        }
    }
    // Reached only on success: a refused take() leaves the counts unchanged.
    for (unsigned mask : masks) ++held_[{keycode, mask}];
    return true;
}

void KeyGrabs::give(unsigned keycode, const std::vector<unsigned>& masks) {
    const bool whole = whole_.count(keycode) != 0;
    X11ErrorTrap trap(display_);
    for (unsigned mask : masks) {
        auto held = held_.find({keycode, mask});
        // A count of 2 drops to 1 and the grab stays; from 1 it drops to 0 and the entry goes.
        if (held == held_.end() || --held->second > 0) continue;
        held_.erase(held);
        if (!whole) XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
    }
    if (whole && !holdsAny(keycode)) {
        XUngrabKey(display_, static_cast<int>(keycode), AnyModifier, root_);
        whole_.erase(keycode);
    }
    trap.sync();
}

void KeyGrabs::letGoOfAll() {
    X11ErrorTrap trap(display_);
    for (unsigned keycode : whole_) XUngrabKey(display_, static_cast<int>(keycode), AnyModifier, root_);
    for (const auto& held : held_)
        if (whole_.count(held.first.first) == 0)
            XUngrabKey(display_, static_cast<int>(held.first.first), held.first.second, root_);
    trap.sync();
}

void KeyGrabs::grabEachMask(unsigned keycode, std::set<std::pair<unsigned, unsigned>>& refused) {
    for (auto held = held_.lower_bound({keycode, 0u}); held != held_.end() && held->first.first == keycode; ++held) {
        // One trap per mask, so a refusal points to exactly this combination.
        X11ErrorTrap trap(display_);
        grabKey(display_, root_, keycode, held->first.second);
        if (!trap.sync()) refused.insert(held->first);
    }
}

std::set<std::pair<unsigned, unsigned>> KeyGrabs::takeAllAgain() {
    std::set<std::pair<unsigned, unsigned>> refused;
    std::set<unsigned> single;
    // Gathered before the loop below removes keys from whole_, or those would be grabbed mask by
    // mask twice.
    for (const auto& held : held_)
        if (whole_.count(held.first.first) == 0) single.insert(held.first.first);
    for (unsigned keycode : single) grabEachMask(keycode, refused);
    // Another client that took a combination of a whole key meanwhile keeps it: the key's masks are then
    // taken one by one, as far as they are free.
    for (auto whole = whole_.begin(); whole != whole_.end();) {
        X11ErrorTrap wholeTrap(display_);
        grabKey(display_, root_, *whole, AnyModifier);
        if (wholeTrap.sync()) {
            ++whole;
            continue;
        }
        const unsigned keycode = *whole;
        whole = whole_.erase(whole);
        grabEachMask(keycode, refused);
    }
    // The entry goes with its whole count; a later give() of that mask finds nothing and skips it.
    for (const auto& combination : refused) held_.erase(combination);
    return refused;
}

}  // namespace vel::platform
