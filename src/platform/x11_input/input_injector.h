#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/x11_screen/desktop_geometry.h"

namespace vel::platform {

// One keystroke of typed text: a character, or the Return or Tab key that line breaks and tabs become.
struct TextStroke {
    enum class Kind : uint8_t { Character, Return, Tab };
    Kind kind = Kind::Character;
    char32_t codePoint = 0;

    friend bool operator==(const TextStroke&, const TextStroke&) = default;
};

// The system side of synthetic input: the injection calls of the desktop, without any bookkeeping of what
// is held. Every call may come from any thread; implementations serialise them. A false result means the
// system refused the event (no connection, or the server reported an error for it).
class InputInjector {
public:
    virtual ~InputInjector() = default;

    virtual bool connect(std::string& error) = 0;
    // Gives back everything borrowed from the desktop (keyboard map entries, auto-repeat switches) and
    // drops the connection. Safe to call when not connected.
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;

    // Keys are Linux input-event (evdev) codes; a press of a key already pressed through this injector is
    // delivered as an auto-repeat of it.
    virtual bool keyEvent(uint16_t evdevCode, bool down) = 0;
    // Buttons are X pointer buttons: 1 left, 2 middle, 3 right, 4/5 wheel, 8/9 back/forward.
    virtual bool buttonEvent(unsigned button, bool down) = 0;
    // The whole desktop, or none when it cannot be read.
    virtual std::optional<Rect> desktopBounds() = 0;
    // Moves to a position given on the 0..65535 scale of desktopBounds() in both directions.
    virtual bool moveNormalized(int32_t nx, int32_t ny) = 0;
    virtual bool moveRelative(int32_t dx, int32_t dy) = 0;
    // Types the strokes in order, exactly, whatever locks, latches and held modifiers the keyboard has at
    // the moment: locks and latches are set aside for the text and put back after it, modifier keys are let
    // go for it and only those this injector holds are pressed again. Stops early, within a few
    // milliseconds, once keepTyping is cleared (what was typed stays typed). False when any was refused.
    // keepTyping lives until forgetSentSteps() or disconnect(): the key events of the run heed it too.
    virtual bool typeStrokes(std::span<const TextStroke> strokes, const std::atomic<bool>& keepTyping) = 0;
    // Puts back keyboard map entries borrowed for characters the keymap lacks once receivers have had time
    // to read the keystrokes that used them; returns at once, the entries go back on the injector's own
    // thread (or at disconnect, which waits for that time).
    virtual void restoreKeymap() = 0;
    // The run is over: key events of it that a hot key's hold takes from now on are not sent again.
    virtual void forgetSentSteps() {}
    virtual std::optional<Point> pointerPosition() = 0;
};

// What connect() says when the display cannot be opened at all: no server answers, or the one that does refused
// the connection (Xlib has then printed the server's reason).
inline constexpr std::string_view kCannotOpenDisplay = "XOpenDisplay: cannot open the X display";

// The XTest implementation; an empty display name means $DISPLAY.
std::unique_ptr<InputInjector> makeX11InputInjector(std::string displayName = {});

}  // namespace vel::platform
