#pragma once

#include <cstdint>

namespace vel::platform {

// The pixel (origin-based) that a position on the 0..65535 scale stands for over `extent` pixels, rounded
// to the nearest; the inverse of the backend's normalisation, exact for every pixel while extent <= 65536.
int32_t pixelFromNormalized(int32_t normalized, int32_t origin, int32_t extent);

// The X keysym of a Unicode character: Latin-1 characters are their own keysym, every other one the
// Unicode keysym 0x01000000 + code point.
uint32_t keysymForCodePoint(char32_t codePoint);

// The character a keysym types (the other way round): Latin-1 and Unicode keysyms, and the older keysyms of
// other scripts that stand for one character (Cyrillic_ef is U+0444); 0 for a keysym that types none.
char32_t codePointForKeysym(uint32_t keysym);

// X keycodes are the Linux evdev codes shifted by 8 (the X server reserves codes below 8).
constexpr unsigned xKeycodeFromEvdev(uint16_t evdevCode) { return evdevCode + 8u; }
constexpr uint16_t evdevFromXKeycode(unsigned keycode) {
    return keycode >= 8u ? static_cast<uint16_t>(keycode - 8u) : uint16_t{0};
}

}  // namespace vel::platform
