#include "platform/own_key_ledger.h"

namespace vel::platform {

void OwnKeyLedger::watch(unsigned keycode, bool on) {
    std::lock_guard lock(mutex_);
    int& count = watched_[keycode];
    count += on ? 1 : -1;
    if (count <= 0) {
        watched_.erase(keycode);
        presses_.erase(keycode);
    }
}

void OwnKeyLedger::notePress(unsigned keycode, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (watched_.count(keycode) == 0) return;
    std::deque<Clock::time_point>& pending = presses_[keycode];
    while (!pending.empty() && now - pending.front() > kPressLifetime) pending.pop_front();
    pending.push_back(now);
}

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

OwnKeyLedger& ownKeyLedger() {
    static OwnKeyLedger ledger;
    return ledger;
}

}  // namespace vel::platform
