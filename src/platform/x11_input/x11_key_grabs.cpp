#include "platform/x11_input/x11_key_grabs.h"

#include "platform/x11_display/x11_error_trap.h"

namespace vel::platform {

bool KeyGrabs::take(unsigned keycode, const std::vector<unsigned>& masks) {
    std::vector<unsigned> fresh;
    for (unsigned mask : masks)
        if (held_.count({keycode, mask}) == 0) fresh.push_back(mask);
    X11ErrorTrap trap(display_);
    for (unsigned mask : fresh)
        XGrabKey(display_, static_cast<int>(keycode), mask, root_, False, GrabModeAsync, GrabModeSync);
    if (!trap.sync()) {
        // Give back the ones we got.
        for (unsigned mask : fresh) XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
        trap.sync();
        return false;
    }
    for (unsigned mask : masks) ++held_[{keycode, mask}];
    return true;
}

void KeyGrabs::give(unsigned keycode, const std::vector<unsigned>& masks) {
    X11ErrorTrap trap(display_);
    for (unsigned mask : masks) {
        auto held = held_.find({keycode, mask});
        if (held == held_.end() || --held->second > 0) continue;
        held_.erase(held);
        XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
    }
    trap.sync();
}

void KeyGrabs::letGoOfAll() {
    X11ErrorTrap trap(display_);
    for (const auto& held : held_) XUngrabKey(display_, static_cast<int>(held.first.first), held.first.second, root_);
    trap.sync();
}

void KeyGrabs::takeAllAgain() {
    X11ErrorTrap trap(display_);
    for (const auto& held : held_)
        XGrabKey(display_, static_cast<int>(held.first.first), held.first.second, root_, False, GrabModeAsync,
                 GrabModeSync);
    trap.sync();
}

}  // namespace vel::platform
