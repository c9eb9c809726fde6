#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vel::platform {

// Modifier bits as hot keys carry them.
inline constexpr uint8_t kModifierCtrl = 1;
inline constexpr uint8_t kModifierAlt = 2;
inline constexpr uint8_t kModifierShift = 4;
inline constexpr uint8_t kModifierWin = 8;

// A key press seen by the hot-key connection: through one of our grabs, or as a raw key event of a real
// keyboard (the fallback for keys another client holds). Modifiers are the ones held at that moment;
// ownModifiers are those of them that this program's own synthetic input holds down, and own marks a press
// this program injected itself. foreignModifier: the user holds a modifier that no hot key names (the third
// level's, AltGr on many layouts), so the press is some other combination.
struct HotkeyKeyPress {
    enum class Source : uint8_t { Grab, Raw };
    uint16_t evdevCode = 0;
    uint8_t modifiers = 0;
    Source source = Source::Grab;
    uint8_t ownModifiers = 0;
    bool own = false;
    bool foreignModifier = false;
};

// Decides, while the keyboard waits for the answer, whether a press is a hot key: true keeps it from other
// programs (as far as the source allows) and reports it; false lets it go on to the focused window as if
// nothing had grabbed it.
using HotkeyClaim = std::function<bool(const HotkeyKeyPress&)>;

// ServerAction: the keymap gives the key with these modifiers to an action of the X server (a console
// switch), which takes the press before any grab or raw-event listener could see it.
enum class GrabResult : uint8_t { Granted, Refused, ServerAction };

// The system side of global hot keys. Everything but wake() is called on the one thread that owns the
// registrations.
class HotkeySystem {
public:
    virtual ~HotkeySystem() = default;

    virtual bool open(std::string& error) = 0;
    virtual void close() = 0;
    // Grabs the key with these modifiers (whatever the lock keys), and where other clients allow also with
    // any further modifiers, so that claim() can see a press made while this program's own input holds one;
    // Refused when another client holds the key with exactly these modifiers or the server refuses it,
    // ServerAction when no press of the combination ever reaches a client.
    virtual GrabResult grab(uint16_t evdevCode, uint8_t modifiers) = 0;
    virtual void ungrab(uint16_t evdevCode, uint8_t modifiers) = 0;
    // The key labelled with this lower-case ASCII letter in the keyboard layout in use, as an evdev code; 0
    // when the layout's active group has no such key (a Cyrillic group) or the system cannot tell.
    virtual uint16_t letterKey(char /*letter*/) { return 0; }
    // Raw key presses of every keyboard except the synthetic-input device, delivered even while another
    // client holds a grab. They cannot be kept from other programs.
    virtual bool watchRawKeys() = 0;
    virtual void stopRawKeys() = 0;
    // The keys (evdev code and modifiers) that the raw key presses serve now; the others of the list before
    // are served no more. Like a grabbed key, each is kept from the server's own actions while this
    // program's input would otherwise set one off.
    virtual void hookedKeys(const std::vector<std::pair<uint16_t, uint8_t>>& /*keys*/) {}
    // The grabs (evdev code and modifiers) lost since the last call: given back while the program was stopped
    // from its terminal and taken meanwhile by another client. They are grabbed no more, and are to be taken
    // again as a new one is, so that a refusal is reported and falls back to raw key presses.
    virtual std::vector<std::pair<uint16_t, uint8_t>> takeLostGrabs() { return {}; }
    // Blocks until key presses arrive or wake() is called; asks `claim` about each press and appends the
    // claimed ones.
    virtual void wait(std::vector<HotkeyKeyPress>& presses, const HotkeyClaim& claim) = 0;
    // Makes a wait() in progress (or the next one) return; any thread, any time after construction.
    virtual void wake() = 0;
};

// The X11 implementation (XGrabKey, XInput2 raw events, an eventfd for wake-ups); an empty display name
// means $DISPLAY.
std::unique_ptr<HotkeySystem> makeX11HotkeySystem(std::string displayName = {});

}  // namespace vel::platform
