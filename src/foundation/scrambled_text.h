#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Fixed log and status texts kept out of a casual look at the program file: `strings` or a hex viewer shows
// scrambled bytes instead of the wording. That is all it does. Anyone with the code, a debugger or the log
// gets the text back in seconds, so it protects nothing: never pass a secret (a token, a key, an address)
// through here.
//
//     inline constexpr ScrambledText kStoppedText{"Monitors stopped."};
//     setStatus(kStoppedText.text());
//
// The constructor runs only at compile time, so the literal never reaches the program file; text() rebuilds
// the words in a fresh string each time it is called, on whichever thread calls it.
namespace vel {

// The bytes that scrambling mixes into a text, a stream seeded from the text's length alone.
class ScrambleKey {
public:
    static constexpr size_t kRoutineCount = 4;

    constexpr explicit ScrambleKey(size_t length) : state_(seed(length)), routine_(length % kRoutineCount) {}

    constexpr size_t routine() const { return routine_; }
    constexpr uint8_t start() const { return static_cast<uint8_t>(state_); }
    constexpr uint8_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<uint8_t>(state_ >> 24);
    }

private:
    static constexpr uint32_t seed(size_t length) {
        uint32_t x = static_cast<uint32_t>(length) * 0x9E3779B1u ^ 0xA5C3E1F7u;
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        x *= 0x297A2D39u;
        x ^= x >> 15;
        return x | 1u;  // the shift generator never leaves zero
    }

    uint32_t state_;
    size_t routine_;
};

constexpr uint8_t rotateLeft8(uint8_t value, unsigned bits) {
    return static_cast<uint8_t>((value << bits) | (value >> (8 - bits)));
}

// The scrambled form of `length` bytes of plain text; the routine and its key follow from the length.
// descrambleText undoes each routine.
constexpr void scrambleBytes(const char* plain, unsigned char* out, size_t length) {
    ScrambleKey key(length);
    uint8_t previous = key.start();
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(plain[i]);
        switch (key.routine()) {
            case 0:
                out[i] = static_cast<uint8_t>(byte ^ key.next());
                break;
            case 1:
                out[i] = rotateLeft8(static_cast<uint8_t>(byte + key.next()), 1 + i % 7);
                break;
            case 2:
                out[length - 1 - i] = static_cast<uint8_t>(byte ^ key.next() ^ (i * 31));
                break;
            default:
                out[i] = static_cast<uint8_t>(byte ^ key.next() ^ previous);
                previous = out[i];
                break;
        }
    }
}

// The plain text of scrambled bytes. The bytes are read through a volatile view, so the compiler cannot work
// the text out ahead and leave it readable in the program after all.
std::string descrambleText(const unsigned char* scrambled, size_t length);

// One scrambled text of any length, for lists of them.
struct ScrambledView {
    const unsigned char* bytes = nullptr;
    size_t length = 0;

    std::string text() const { return descrambleText(bytes, length); }
};

template <size_t N>
class ScrambledText {
public:
    consteval ScrambledText(const char (&plain)[N + 1]) : bytes_{} { scrambleBytes(plain, bytes_.data(), N); }

    std::string text() const { return descrambleText(bytes_.data(), N); }
    constexpr ScrambledView view() const { return {bytes_.data(), N}; }

private:
    std::array<unsigned char, N> bytes_;
};

template <size_t M>
ScrambledText(const char (&)[M]) -> ScrambledText<M - 1>;

}  // namespace vel
