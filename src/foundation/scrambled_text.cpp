#include "foundation/scrambled_text.h"

namespace vel {

namespace {

constexpr uint8_t rotateRight8(uint8_t value, unsigned bits) {
    return static_cast<uint8_t>((value >> bits) | (value << (8 - bits)));
}

}  // namespace

std::string descrambleText(const unsigned char* scrambled, size_t length) {
    // Read through volatile: with the bytes known at compile time, the optimiser would otherwise unscramble
    // them itself and store the plain words as immediates in the code.
    const volatile unsigned char* source = scrambled;
    std::string text(length, '\0');
    ScrambleKey key(length);
    uint8_t previous = key.start();
    for (size_t i = 0; i < length; ++i) {
        switch (key.routine()) {
            case 0:
                text[i] = static_cast<char>(source[i] ^ key.next());
                break;
            case 1:
                text[i] = static_cast<char>(rotateRight8(source[i], 1 + i % 7) - key.next());
                break;
            case 2:
                text[i] = static_cast<char>(source[length - 1 - i] ^ key.next() ^ (i * 31));
                break;
            default: {
                const uint8_t byte = source[i];
                text[i] = static_cast<char>(byte ^ key.next() ^ previous);
                previous = byte;
                break;
            }
        }
    }
    return text;
}

}  // namespace vel
