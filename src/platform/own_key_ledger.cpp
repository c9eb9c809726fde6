/*
 * Tells injected key presses from the user's by matching keycode and time. watch decides which
 * keycodes are worth noting, notePress queues a time for such a key, and claimPress takes the
 * oldest note that is still fresh. The held keys and the hot keys that are down are separate sets
 * that play no part in the matching, though the same mutex covers them.
 */
#include "platform/own_key_ledger.h"

namespace vel::platform {

namespace {

// The map sorts by keycode first, so a search with mask 0 lands on the key's first entry whatever
// its mask. With only {38, 4} watched, a search for 37 lands there too, and the keycode comparison
// rejects it.
bool watchesKey(const std::map<std::pair<unsigned, unsigned>, int>& watched, unsigned keycode) {
    auto first = watched.lower_bound({keycode, 0u});
    return first != watched.end() && first->first.first == keycode;
}

}  // namespace

void OwnKeyLedger::watch(unsigned keycode, unsigned modifierMask, bool on) {
    std::lock_guard lock(mutex_);
    // A combination not seen before starts at 0, so a stray unwatch reaches -1 and is erased
    // below.
    int& count = watched_[{keycode, modifierMask}];
    count += on ? 1 : -1;
    if (count <= 0) {
        watched_.erase({keycode, modifierMask});
        // Notes belong to the keycode alone, so they stay while another mask of the same key is
        // watched.
        if (!watchesKey(watched_, keycode)) presses_.erase(keycode);
    }
}

std::vector<std::pair<unsigned, unsigned>> OwnKeyLedger::hotKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<unsigned, unsigned>> keys;
    for (const auto& watched : watched_) keys.push_back(watched.first);
    return keys;
}

void OwnKeyLedger::notePress(unsigned keycode, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!watchesKey(watched_, keycode)) return;
    std::deque<Clock::time_point>& pending = presses_[keycode];
    while (!pending.empty() && now - pending.front() > kPressLifetime) pending.pop_front();
    pending.push_back(now);
}

// Example: with notes at 0 and 1500 ms, a claim at 2100 ms drops the first as too old and uses up
// the second; a second claim then finds nothing and returns false.
bool OwnKeyLedger::claimPress(unsigned keycode, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = presses_.find(keycode);
    if (found == presses_.end()) return false;
    std::deque<Clock::time_point>& pending = found->second;
    while (!pending.empty() && now - pending.front() > kPressLifetime) pending.pop_front();
    if (pending.empty()) return false;
    pending.pop_front();
    return true;
}

void OwnKeyLedger::noteHeld(unsigned keycode, bool down) {
    std::lock_guard lock(mutex_);
    if (down)
        held_.insert(keycode);
    else
        held_.erase(keycode);
}

std::vector<unsigned> OwnKeyLedger::held() const {
    std::lock_guard lock(mutex_);
    return {held_.begin(), held_.end()};
}

void OwnKeyLedger::noteHotKeyDown(unsigned keycode, bool down) {
    std::lock_guard lock(mutex_);
    if (down)
        hotKeysDown_.insert(keycode);
    else
        hotKeysDown_.erase(keycode);
}

std::vector<unsigned> OwnKeyLedger::hotKeysDown() const {
    std::lock_guard lock(mutex_);
    return {hotKeysDown_.begin(), hotKeysDown_.end()};
}

OwnKeyLedger& ownKeyLedger() {
    static OwnKeyLedger ledger;
    return ledger;
}

}  // namespace vel::platform
