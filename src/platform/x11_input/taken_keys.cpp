/*
 * Sorts the key events a hold took into the program's own and the user's, then picks the user's
 * complete presses. The result of attributeTaken supplies the `ours` flags for usersWholePairs.
 */
#include "platform/x11_input/taken_keys.h"

#include <map>

namespace vel::platform {

TakenAttribution attributeTaken(const std::vector<KeyEventTaken>& taken, const std::vector<KeyEventSent>& sent) {
    TakenAttribution result;
    result.ours.assign(taken.size(), false);
    size_t unmatched = sent.size();  // sent[unmatched..] are found in taken
    // Matches from the end backwards. If A down (7) and A up (8) were sent and B down, A down, A
    // up taken, the last two match and firstOwn becomes 7.
    for (size_t i = taken.size(); i-- > 0 && unmatched > 0;) {
        const KeyEventSent& candidate = sent[unmatched - 1];
        if (taken[i].keycode != candidate.keycode || taken[i].down != candidate.down) continue;
        result.ours[i] = true;
        --unmatched;
    }
    if (unmatched < sent.size()) result.firstOwn = sent[unmatched].sequence;
    return result;
}

std::vector<KeyEventTaken> usersWholePairs(const std::vector<KeyEventTaken>& taken, const std::vector<bool>& ours) {
    std::vector<bool> keep(taken.size(), false);
    std::map<unsigned, size_t> pressedAt;  // keycode -> its user's press still waiting for a release
    for (size_t i = 0; i < taken.size(); ++i) {
        // Events beyond the end of `ours` count as the user's.
        if (i < ours.size() && ours[i]) continue;
        const KeyEventTaken& event = taken[i];
        if (event.down) {
            pressedAt[event.keycode] = i;  // a repeat replaces the press before it
            continue;
        }
        auto press = pressedAt.find(event.keycode);
        if (press == pressedAt.end()) continue;
        // Both halves are marked by index, so the pairs come out in the order taken even when keys
        // overlap.
        keep[press->second] = keep[i] = true;
        pressedAt.erase(press);
    }
    std::vector<KeyEventTaken> pairs;
    for (size_t i = 0; i < taken.size(); ++i)
        if (keep[i]) pairs.push_back(taken[i]);
    return pairs;
}

}  // namespace vel::platform
