#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/geometry.h"

namespace vel::input {

// Result of every backend operation: 0 ok, 2 backend not open, 3 refused by the system (or the desktop
// geometry needed for it is unavailable), 4 bad argument.
struct InputResult {
    int32_t code = 0;
    std::string message;

    bool ok() const { return code == 0; }
    static InputResult success() { return {}; }
};

inline constexpr int32_t kInputOk = 0;
inline constexpr int32_t kInputNotOpen = 2;
inline constexpr int32_t kInputRefused = 3;
inline constexpr int32_t kInputBadArgument = 4;

// Bit of BackendInfo::capabilities: the backend can report the cursor position.
inline constexpr uint32_t kCapabilityCursorPosition = 0x40;

struct BackendInfo {
    std::string id;
    std::string displayName;
    std::string description;
    uint32_t capabilities = 0;
};

// Where all synthetic mouse and keyboard input leaves the program. Keys are HID usages (0 = no key);
// buttons are 0 left, 1 right, 2 middle, 3 X1, 4 X2. Implementations are called from the Player's worker
// and the key-repeat thread and must be safe to call from several threads.
class IPlaybackBackend {
public:
    virtual ~IPlaybackBackend() = default;

    virtual const BackendInfo& info() const = 0;
    virtual InputResult open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual InputResult key(uint16_t usage, bool down) = 0;
    virtual InputResult mouseButton(uint8_t button, bool down) = 0;
    virtual InputResult releaseAll() = 0;
    virtual InputResult moveAbsolute(Point point) = 0;
    virtual InputResult moveRelative(int32_t dx, int32_t dy) = 0;
    virtual InputResult wheel(int32_t notches) = 0;
    virtual InputResult typeText(std::string_view utf8) = 0;
    // The same, ending early once `keepTyping` is cleared (a stop): what was typed stays typed and the result
    // is a success. A backend that types a text at once need not watch the flag.
    virtual InputResult typeTextWhile(std::string_view utf8, const std::atomic<bool>& keepTyping) {
        (void)keepTyping;
        return typeText(utf8);
    }
    virtual InputResult click(uint8_t button, int32_t holdMs) = 0;
    virtual std::optional<Point> cursorPosition() = 0;
    virtual std::optional<Point> extraPosition() = 0;
};

}  // namespace vel::input
