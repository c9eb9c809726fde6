#pragma once

#include <X11/Xlib.h>

#include <array>

namespace vel::platform {

// The X modifier bits (ShiftMask .. Mod5Mask) of each keycode, as the server's modifier map gives them; all
// zero when the server cannot answer. The injector, the hot-key connection and the guardian each need to
// know which keys are modifiers, and the map can change under them (MappingNotify), so each reads it anew.
using KeycodeModifiers = std::array<unsigned, 256>;
KeycodeModifiers readKeycodeModifiers(Display* display);

// Where Alt, Super, Num Lock and the third level (AltGr) sit among Mod1..Mod5: the server's modifier map
// decides, and layouts differ. Alt and Super fall back to Mod1 and Mod4 when no key carries them.
struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned win = Mod4Mask;
    unsigned numLock = 0;
    unsigned level3 = 0;
};
ModifierMasks modifierMasks(Display* display, const KeycodeModifiers& modifiers);

// Whether a key's bit is set in a 256-key vector as XQueryKeymap and XGetKeyboardControl fill it.
inline bool keyBitSet(const char (&keys)[32], unsigned keycode) {
    return keycode < 256 && ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
}

}  // namespace vel::platform
