#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "input/playback_backend.h"
#include "platform/x11_input/input_injector.h"

namespace vel::input {

// The backend every macro plays through: injects keys, buttons, moves, wheel turns and text on the X11
// desktop (XTest) and remembers what it pressed and has not released, so releaseAll can let go of it.
// Threads: open and close on the main thread; the Player's worker and the key-repeat thread for the rest
// (heldMutex guards only the held sets, never an injection).
class SendInputBackend final : public IPlaybackBackend {
public:
    // On the display named by $DISPLAY.
    SendInputBackend();
    explicit SendInputBackend(std::unique_ptr<platform::InputInjector> injector);
    ~SendInputBackend() override;
    SendInputBackend(const SendInputBackend&) = delete;
    SendInputBackend& operator=(const SendInputBackend&) = delete;

    const BackendInfo& info() const override { return info_; }
    // Connects to the display; code 3 with the reason when there is none or it lacks XTest.
    InputResult open() override;
    void close() override;
    bool isOpen() const override { return opened_; }
    InputResult key(uint16_t usage, bool down) override;
    InputResult mouseButton(uint8_t button, bool down) override;
    InputResult releaseAll() override;
    InputResult moveAbsolute(Point point) override;
    InputResult moveRelative(int32_t dx, int32_t dy) override;
    InputResult wheel(int32_t notches) override;
    InputResult typeText(std::string_view utf8) override;
    InputResult typeTextWhile(std::string_view utf8, const std::atomic<bool>& keepTyping) override;
    InputResult click(uint8_t button, int32_t holdMs) override;
    std::optional<Point> cursorPosition() override;
    std::optional<Point> extraPosition() override { return std::nullopt; }

private:
    BackendInfo info_;
    bool opened_ = false;
    std::unique_ptr<platform::InputInjector> injector_;
    std::mutex heldMutex_;
    std::set<uint16_t> heldKeys_;
    std::set<uint8_t> heldButtons_;
};

// The X pointer button of a backend button number: 0 left (1), 1 right (3), 2 middle (2), 3 X1 (8),
// 4 X2 (9); any other number is the left button.
unsigned xButtonFor(uint8_t button);

// The order releaseAll lets keys go: ascending, with the modifier keys (0xE0..0xE7) after all others.
std::vector<uint16_t> releaseOrder(const std::set<uint16_t>& keys);

}  // namespace vel::input
