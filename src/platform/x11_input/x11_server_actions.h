#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/x11_input/x11_shared_lift.h"

namespace vel::platform {

struct XkbDescDeleter {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};
using XkbDescHandle = std::unique_ptr<XkbDescRec, XkbDescDeleter>;

// The key types, symbols and actions of the core keyboard, as keyPlace() and hasServerAction() need them;
// null when the server cannot answer.
XkbDescHandle readKeyActions(Display* display);

// One place of a key in the keymap: a shift level of one of its groups.
struct KeyPlace {
    unsigned keycode = 0;
    int group = 0;
    int level = 0;

    friend bool operator==(const KeyPlace&, const KeyPlace&) = default;
};

// The place a press of the key takes with these X modifiers down (locks included) while the keyboard is in
// `group`; none for a key without symbols.
std::optional<KeyPlace> keyPlace(XkbDescPtr xkb, unsigned keycode, unsigned modifierMask, int group);

// Whether the keymap gives that place an action the X server performs itself instead of delivering the key to
// any client, a grab included: a console switch (Ctrl+Alt+F1..F12 in the standard keymaps), ending the
// server (Ctrl+Alt+Backspace where enabled) or one of its private grab actions. The map must hold the key
// types, symbols and actions.
bool hasServerAction(XkbDescPtr xkb, const KeyPlace& place);

// The keyboard group in force, 0 when the server cannot tell.
int activeGroup(Display* display);

// Takes server actions off places of the keymap for a while and puts them back. The place gets the symbol of
// the key's first level and no action, so a press there reaches clients (and a grab) as the key itself; what
// was there before is restored once no program holds the place lifted any more (x11_shared_lift.h), unless
// someone replaced the key's symbols meanwhile. One thread at a time, on the connection given.
class ServerActionLift {
public:
    // Takes the action off each place that has one and is not lifted by this object already; a place another
    // program lifted is held too, so that it stays lifted while either needs it.
    void takeOff(Display* display, const std::vector<KeyPlace>& places);
    // Lets go of every place not in `keep`; the last holder of a place puts its action back.
    void putBack(Display* display, const std::vector<KeyPlace>& keep = {});
    bool holds(const KeyPlace& place) const;
    bool empty() const { return lifted_.empty(); }
    // Whether a press at the place would set off a server action, or would once its lifts are let go: the
    // place has an action, or this or another program holds it lifted. `xkb` as readKeyActions() gives it.
    bool inTheWay(Display* display, XkbDescPtr xkb, const KeyPlace& place) const;

private:
    std::vector<LiftRecord> lifted_;  // this object's own records, also kept should the server's be lost
    LiftHolder holder_;
};

// For a holder that ended without letting go (the guardian's job): drops its records and those of holders
// that are gone, and puts back every place nobody holds any more.
void releaseLiftHolder(Display* display, uint64_t window, uint64_t token);

}  // namespace vel::platform
