/*
 * Keeps the shared record through which the threads that inject keys and those that handle hot
 * keys coordinate. One mutex guards all state, with hotkeyHolds_ as an atomic copy for reads
 * without the lock. Senders note presses, held keys and numbered key events, and the hot-key side
 * claims or looks these up to tell them from the user's. The waiting methods sleep on one
 * condition variable, so a change that can end a wait has to notify it.
 */
#include "platform/x11_input/own_key_ledger.h"

#include <algorithm>
#include <utility>

#include "platform/x11_input/desktop_ledger.h"

namespace vel::platform {

namespace {

// The map sorts by keycode, then mask, so the search from mask 0 lands on the keycode's lowest
// mask: with {38, 4} and {38, 12} watched, keycode 38 finds {38, 4}.
bool watchesKey(const std::map<std::pair<unsigned, unsigned>, int>& watched, unsigned keycode) {
    auto first = watched.lower_bound({keycode, 0u});
    return first != watched.end() && first->first.first == keycode;
}

}  // namespace

void OwnKeyLedger::watch(unsigned keycode, unsigned modifierMask, bool on) {
    std::lock_guard lock(mutex_);
    const bool watchedBefore = watchesKey(watched_, keycode);
    // A new combination starts at 0. An unwatch without a watch makes it -1 and is erased below,
    // so no count at or below zero stays behind to pass for a watched key.
    int& count = watched_[{keycode, modifierMask}];
    count += on ? 1 : -1;
    if (count <= 0) {
        watched_.erase({keycode, modifierMask});
        // Notes are kept per keycode, not per mask, so they go only when the keycode's last
        // combination does.
        if (!watchesKey(watched_, keycode)) presses_.erase(keycode);
    }
    // The guardian watches the keys whose presses freeze the keyboard until this program answers.
    if (const bool watchedNow = watchesKey(watched_, keycode); watchedNow != watchedBefore)
        desktopLedger().noteHotkey(keycode, watchedNow);
}

void OwnKeyLedger::setHookedKeys(std::vector<std::pair<unsigned, unsigned>> keys) {
    std::lock_guard lock(mutex_);
    hooked_ = std::move(keys);
}

std::vector<std::pair<unsigned, unsigned>> OwnKeyLedger::hotkeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<unsigned, unsigned>> keys;
    // The map's keys are already unique; only the hooked ones need the search for duplicates.
    for (const auto& watched : watched_) keys.push_back(watched.first);
    for (const auto& hooked : hooked_)
        if (watched_.count(hooked) == 0 && std::find(keys.begin(), keys.end(), hooked) == keys.end())
            keys.push_back(hooked);
    return keys;
}

void OwnKeyLedger::notePress(unsigned keycode, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!watchesKey(watched_, keycode)) return;
    // Oldest first, so expired notes are dropped from the front; one exactly kPressLifetime old
    // still counts.
    std::deque<Clock::time_point>& pending = presses_[keycode];
    while (!pending.empty() && now - pending.front() > kPressLifetime) pending.pop_front();
    pending.push_back(now);
}

// Uses up the oldest note still alive. With presses noted at 0 and 1500 ms, a claim at 2100 ms
// drops the first as expired, takes the second and returns true; another claim then returns false.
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

void OwnKeyLedger::noteHeld(unsigned keycode, bool down, Clock::time_point now) {
    if (keycode >= heldCount_.size()) return;
    std::lock_guard lock(mutex_);
    int& count = heldCount_[keycode];
    if (down) {
        ++count;
    } else if (count > 0 && --count == 0) {
        // Stamped only when the count falls from 1 to 0. A release at count 0 changes nothing, so
        // the count never goes negative.
        letGoAt_[keycode] = now;
    }
}

std::vector<unsigned> OwnKeyLedger::held() const {
    std::lock_guard lock(mutex_);
    std::vector<unsigned> keys;
    for (unsigned keycode = 0; keycode < heldCount_.size(); ++keycode)
        if (heldCount_[keycode] > 0) keys.push_back(keycode);
    return keys;
}

std::vector<unsigned> OwnKeyLedger::heldRecently(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    std::vector<unsigned> keys;
    for (unsigned keycode = 0; keycode < heldCount_.size(); ++keycode) {
        const Clock::time_point letGo = letGoAt_[keycode];
        // A default time point means the key was never let go, so it must not be measured against
        // now.
        if (heldCount_[keycode] > 0 || (letGo != Clock::time_point{} && now - letGo <= kOwnModifierAfterglow))
            keys.push_back(keycode);
    }
    return keys;
}

void OwnKeyLedger::noteHotkeyDown(unsigned keycode, bool down, Clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so a repeated press keeps the first time and
        // cannot push back the limit in awaitKeyboard.
        if (down)
            hotkeysDown_.emplace(keycode, now);
        else
            hotkeysDown_.erase(keycode);
        hotkeyHolds_.store(!hotkeysDown_.empty(), std::memory_order_relaxed);
    }
    changed_.notify_all();
}

void OwnKeyLedger::awaitKeyboard() {
    // The hot-key side lets go at the hold limit; should it never get to that, the keys go out a little later.
    constexpr auto kLetGoMargin = std::chrono::milliseconds(500);
    std::unique_lock lock(mutex_);
    // Counting this call as waiting is what lets awaitOwnKeysIn finish: with one send under way, 1
    // <= 0 fails, but 1 <= 1 holds.
    ++awaiting_;
    changed_.notify_all();
    // Declared after the lock, so it is destroyed first and the count drops with the mutex still
    // held, on every return.
    struct Done {
        int& awaiting;
        ~Done() { --awaiting; }
    } done{awaiting_};
    for (;;) {
        // Looked up afresh after each wake, since hot keys may have come or gone. The oldest press
        // sets the limit: pressed at 0 ms, it is waited for until 3500 ms.
        std::optional<Clock::time_point> first;
        for (const auto& down : hotkeysDown_)
            if (!first || down.second < *first) first = down.second;
        if (!first) return;
        const Clock::time_point giveUp = *first + kHotkeyHoldLimit + kLetGoMargin;
        if (Clock::now() >= giveUp) return;
        changed_.wait_until(lock, giveUp);
    }
}

void OwnKeyLedger::noteSending(bool on) {
    {
        std::lock_guard lock(mutex_);
        // A count rather than a flag, so that overlapping sends stay under way until the last one
        // ends.
        sending_ += on ? 1 : -1;
        if (on)
            ++sendsBegun_;
        else
            lastSendEnded_ = Clock::now();
    }
    changed_.notify_all();
}

uint64_t OwnKeyLedger::sendsBegun() const {
    std::lock_guard lock(mutex_);
    return sendsBegun_;
}

bool OwnKeyLedger::sentWithin(std::chrono::milliseconds recently, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return sending_ > 0 || (lastSendEnded_ != Clock::time_point{} && now - lastSendEnded_ <= recently);
}

bool OwnKeyLedger::awaitOwnKeysIn(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return sending_ <= awaiting_; });
}

uint64_t OwnKeyLedger::noteSent(unsigned keycode, bool down) {
    std::lock_guard lock(mutex_);
    if (sent_.empty()) sent_.resize(kSentKept);
    // Numbers start at 1, which leaves 0 to mean that nothing was sent. Number n sits in slot n %
    // kSentKept, so 8193 overwrites 1.
    const uint64_t sequence = ++sentCount_;
    sent_[sequence % kSentKept] = {sequence, keycode, down};
    return sequence;
}

uint64_t OwnKeyLedger::sentSoFar() const {
    std::lock_guard lock(mutex_);
    return sentCount_;
}

std::vector<KeyEventSent> OwnKeyLedger::lastSent(size_t count, uint64_t after) const {
    std::lock_guard lock(mutex_);
    // The inner min keeps the unsigned subtraction from wrapping when `after` is past the latest
    // number. With 10 sent, count 5 and after 7, this gives 3, so numbers 8 to 10 are returned.
    count = std::min<uint64_t>({count, sentCount_ - std::min(after, sentCount_), kSentKept});
    std::vector<KeyEventSent> sent;
    sent.reserve(count);
    for (uint64_t sequence = sentCount_ - count + 1; sequence <= sentCount_; ++sequence)
        sent.push_back(sent_[sequence % kSentKept]);
    return sent;
}

void OwnKeyLedger::noteTakenByHold(uint64_t firstSequence) {
    std::lock_guard lock(mutex_);
    takenByHold_ = takenByHold_ ? std::min(*takenByHold_, firstSequence) : firstSequence;
}

std::optional<uint64_t> OwnKeyLedger::takeTakenByHold() {
    std::lock_guard lock(mutex_);
    return std::exchange(takenByHold_, std::nullopt);
}

void OwnKeyLedger::noteHotkeyClaimed() {
    std::lock_guard lock(mutex_);
    ++hotkeysClaimed_;
}

void OwnKeyLedger::noteHotkeyServed() {
    {
        std::lock_guard lock(mutex_);
        ++hotkeysServed_;
    }
    changed_.notify_all();
}

void OwnKeyLedger::awaitHotkeysServed(const std::atomic<bool>& keepGoing, Clock::time_point deadline) const {
    // The flag has no way to wake us: it is looked at every few milliseconds.
    constexpr auto kFlagSlice = std::chrono::milliseconds(2);
    std::unique_lock lock(mutex_);
    // Fixed at entry, so hot keys claimed during the wait do not prolong it.
    const uint64_t claimed = hotkeysClaimed_;
    while (hotkeysServed_ < claimed && keepGoing.load() && Clock::now() < deadline)
        changed_.wait_until(lock, std::min(deadline, Clock::now() + kFlagSlice));
}

OwnKeyLedger::Sending::Sending() { ownKeyLedger().noteSending(true); }
OwnKeyLedger::Sending::~Sending() { ownKeyLedger().noteSending(false); }

OwnKeyLedger& ownKeyLedger() {
    static OwnKeyLedger ledger;
    return ledger;
}

}  // namespace vel::platform
