#pragma once

#include <X11/Xlib.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vel::platform {

// The passive key grabs of the hot-key connection, one per keycode and exact modifier mask, shared by the
// bindings that need the same one. The grabs are synchronous for the keyboard: it waits after a grabbed press
// until the connection has decided whether the press goes on to the focused window. On the hot-key
// connection's thread.
//
// A key is grabbed with every modifier combination at once where the server allows it (no other client holds
// any combination of the key): a binding needs the key with each lock and each modifier the macro may hold,
// over a hundred combinations, and the server compares every key press on the desktop, typed text included,
// with every grab on the root window. Where another client holds a combination, each mask is grabbed on its
// own and that client keeps its combination.
class KeyGrabs {
public:
    KeyGrabs(Display* display, Window root) : display_(display), root_(root) {}

    // Grabs the key with each mask, all or none; false when another client holds one of them (BadAccess).
    bool take(unsigned keycode, const std::vector<unsigned>& masks);
    // A binding lets go of its masks; a grab goes once no binding uses it.
    void give(unsigned keycode, const std::vector<unsigned>& masks);
    // Gives every grab back to the server and keeps the list, for takeAllAgain().
    void letGoOfAll();
    // Takes the grabs of the list again; a combination another client took in the meantime stays with it, leaves
    // the list and is returned (keycode and mask), so that the binding that needed it can fall back.
    std::set<std::pair<unsigned, unsigned>> takeAllAgain();
    // Forgets the list: after letGoOfAll(), or once the connection is gone.
    void clear() {
        held_.clear();
        whole_.clear();
    }

private:
    bool holdsAny(unsigned keycode) const;
    // Each mask of the list held for this key, grabbed on its own; adds the refused ones to `refused`.
    void grabEachMask(unsigned keycode, std::set<std::pair<unsigned, unsigned>>& refused);

    Display* display_;
    Window root_;
    std::map<std::pair<unsigned, unsigned>, int> held_;  // keycode and mask -> bindings using it
    std::set<unsigned> whole_;  // keys held by one grab of every combination, which covers their masks
};

}  // namespace vel::platform
