#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

namespace vel::platform {

// Gives borrowed keycodes back: each keycode that still carries the character `lent` names for it (NoSymbol
// for a keycode not lent) goes back to having no symbols; a keymap loaded meanwhile keeps its own.
void giveKeycodesBack(Display* display, const std::function<KeySym(unsigned keycode)>& lent);

// Keycodes without symbols that typing borrows for characters the keymap lacks, and gives back later. One
// thread at a time (the injector's lock).
class KeymapLoan {
public:
    using Clock = std::chrono::steady_clock;

    struct Borrowed {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        Clock::time_point lastUse;
    };

    // Someone else may have replaced the keymap (a layout switch loads a new one): a borrowed keycode that no
    // longer carries our character is not ours any more.
    void forgetLost(XkbDescPtr xkb);
    bool empty() const { return borrowed_.empty(); }
    bool lends(KeyCode keycode) const;
    // The borrowed keycode that types the character, 0 when none does.
    KeyCode keycodeFor(KeySym keysym) const;
    // A keycode for a character the keymap lacks: one of `spare` never borrowed (taken out of it), else the one
    // used longest ago that the current batch does not need, once it has kept its character long enough; null
    // when every one is too fresh.
    Borrowed* freeSlot(std::vector<KeyCode>& spare, const std::set<KeyCode>& inBatch, Clock::time_point now);
    void bind(Display* display, Borrowed& slot, KeySym keysym);
    void noteUse(const std::set<KeyCode>& used, Clock::time_point now);
    // When the keycode used longest ago may be bound to another character.
    Clock::time_point oldestRebindable() const;
    Clock::time_point lastUse() const;
    // Only keycodes that still carry our character go back to having none: a keymap loaded meanwhile keeps its
    // own symbols.
    void giveBack(Display* display);

private:
    std::vector<Borrowed> borrowed_;
};

}  // namespace vel::platform
