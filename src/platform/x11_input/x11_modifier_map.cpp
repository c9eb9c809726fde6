/*
 * Turns the server's modifier map into a per-keycode table of modifier bits, then looks up the
 * symbols of those keys to find which bits mean Alt, Super, Num Lock and the third level. The
 * second step relies on the table of the first.
 */
#include "platform/x11_input/x11_modifier_map.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace vel::platform {

KeycodeModifiers readKeycodeModifiers(Display* display) {
    KeycodeModifiers modifiers{};
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return modifiers;
    // Row number equals bit number, and zero entries are padding. With four keys per modifier,
    // index 13 is row 3, so its keycode gets 1 << 3, Mod1Mask.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i]; keycode != 0)
                modifiers[keycode] |= 1u << modifier;
    XFreeModifiermap(map);
    return modifiers;
}

ModifierMasks modifierMasks(Display* display, const KeycodeModifiers& modifiers) {
    // Starts from zero instead of the struct's defaults, so that the fallbacks below can tell when
    // no key was found.
    ModifierMasks masks{0, 0, 0, 0};
    for (unsigned keycode = 0; keycode < modifiers.size(); ++keycode) {
        const unsigned bits = modifiers[keycode];
        if (bits == 0) continue;
        for (int level = 0; level < 2; ++level) {
            const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, level);
            if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R)
                masks.alt |= bits;
            else if (keysym == XK_Super_L || keysym == XK_Super_R)
                masks.win |= bits;
            else if (keysym == XK_Num_Lock)
                masks.numLock |= bits;
            else if (keysym == XK_ISO_Level3_Shift || keysym == XK_ISO_Level3_Latch || keysym == XK_ISO_Level3_Lock ||
                     keysym == XK_Mode_switch || keysym == XK_ISO_Level5_Shift)
                masks.level3 |= bits;
        }
    }
    constexpr auto kCore = static_cast<unsigned>(ShiftMask | ControlMask | LockMask);
    masks.alt &= ~kCore;
    // Alt wins a shared bit: if both sit on Mod1, win drops to zero and falls back to Mod4.
    masks.win &= ~(kCore | masks.alt);
    if (masks.alt == 0) masks.alt = Mod1Mask;
    if (masks.win == 0) masks.win = Mod4Mask;
    // Comes after the fallbacks, so level3 cannot keep a bit they handed out.
    masks.level3 &= ~(kCore | masks.alt | masks.win | masks.numLock);
    return masks;
}

}  // namespace vel::platform
