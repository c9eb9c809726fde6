#pragma once

#include <X11/Xlib.h>

#include <map>
#include <utility>
#include <vector>

namespace vel::platform {

// The passive key grabs of the hot-key connection, one per keycode and exact modifier mask, shared by the
// bindings that need the same one. The grabs are synchronous for the keyboard: it waits after a grabbed press
// until the connection has decided whether the press goes on to the focused window. On the hot-key
// connection's thread.
class KeyGrabs {
public:
    KeyGrabs(Display* display, Window root) : display_(display), root_(root) {}

    // Grabs the key with each mask, all or none; false when another client holds one of them (BadAccess).
    bool take(unsigned keycode, const std::vector<unsigned>& masks);
    // A binding lets go of its masks; a grab goes once no binding uses it.
    void give(unsigned keycode, const std::vector<unsigned>& masks);
    // Gives every grab back to the server and keeps the list, for takeAllAgain().
    void letGoOfAll();
    // Takes the grabs of the list again; a combination another client took in the meantime stays with it.
    void takeAllAgain();
    // Forgets the list: after letGoOfAll(), or once the connection is gone.
    void clear() { held_.clear(); }

private:
    Display* display_;
    Window root_;
    std::map<std::pair<unsigned, unsigned>, int> held_;  // keycode and mask -> bindings using it
};

}  // namespace vel::platform
