#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vel::platform {

// A key event as the keyboard hold took it, or as this program sent it (then with its place in the sequence of
// everything this program sent).
struct KeyEventTaken {
    unsigned keycode = 0;
    bool down = false;
    friend bool operator==(const KeyEventTaken&, const KeyEventTaken&) = default;
};
struct KeyEventSent {
    uint64_t sequence = 0;
    unsigned keycode = 0;
    bool down = false;
};

// Which of the key events a hold took were this program's own. The X server hands them over in the order it
// got them, and once the hold has them, every key event of ours that comes after goes to it too (the injector
// holds the rest back), so ours are the latest of those sent (`sent`, oldest first): the longest run at the
// end of `sent` found in order within `taken` is ours, every other taken event is the user's (a key pressed in
// the moment the hold had the keyboard). An X server tells no sender: `sent` holds only ours that were still on
// the way when the hold began (the injector's notes tell which were in before), so a user's key counts as ours
// only where it repeats one of those.
struct TakenAttribution {
    std::vector<bool> ours;              // per taken event
    std::optional<uint64_t> firstOwn;    // the sequence number of the first of ours that the hold took
};
TakenAttribution attributeTaken(const std::vector<KeyEventTaken>& taken, const std::vector<KeyEventSent>& sent);

// The user's key events among those taken that form whole pairs there (a press and its release), in order:
// they are given to the focused window when the hold ends. A lone release (its press reached the window) or
// a press whose key is still down are dealt with apart.
std::vector<KeyEventTaken> usersWholePairs(const std::vector<KeyEventTaken>& taken, const std::vector<bool>& ours);

}  // namespace vel::platform
