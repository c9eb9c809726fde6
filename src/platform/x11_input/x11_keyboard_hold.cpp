#include "platform/x11_input/x11_keyboard_hold.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/own_key_ledger.h"
#include "platform/x11_input/x11_modifier_map.h"

namespace vel::platform {

namespace {

// How long the end of a hold waits at most, after the last hot key's release, for this program's own key
// events that were on the way when the hold began: first for the injector to stop, then for the mark behind
// its keys. Never beyond the hold's limit.
constexpr std::chrono::milliseconds kOwnKeysInWait{1000};
// How long after the X server made a hot key's press we may read it, on a busy machine.
constexpr std::chrono::milliseconds kPressReadLag{2000};

}  // namespace

KeyboardHold::KeyboardHold(Display* display, Window root, std::function<bool(unsigned)> spare)
    : display_(display), root_(root), spare_(std::move(spare)), ownKeysIn_(ownKeyLedger().sentSoFar()) {}

int KeyboardHold::msUntilDeadline() const {
    Clock::time_point first = Clock::time_point::max();
    for (const auto& down : down_) first = std::min(first, down.second);
    if (phase_ == Phase::AwaitingMark && !mark_->seen) first = std::min(first, mark_->due);
    if (phase_ == Phase::AwaitingUsersKeys || phase_ == Phase::Ending) first = std::min(first, limit_);
    if (first == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

void KeyboardHold::begin(unsigned keycode, Time time) {
    lastPress_ = Clock::now();
    limit_ = lastPress_ + OwnKeyLedger::kHotkeyHoldLimit;
    bool alreadyUp = false;
    if (phase_ == Phase::Idle) {
        taken_.clear();
        mark_.reset();
        ownKeysInAtHold_ = ownKeysIn_;
        sendsAtHold_ = ownKeyLedger().sendsBegun();
        sendingAtHold_ = ownKeyLedger().sentWithin(kPressReadLag);
        // A key held since before the hold repeats into it: the window saw it go down and gets its release.
        char keysDown[32] = {};
        XQueryKeymap(display_, keysDown);
        downBefore_.clear();
        for (unsigned other = 0; other < 256; ++other)
            if (other != keycode && keyBitSet(keysDown, other)) downBefore_.insert(other);
        // A press that came in the moment the hold before ended took no grab of its own, and the keyboard went
        // on: its release may have reached the window before this hold took the keyboard.
        alreadyUp = !keyBitSet(keysDown, keycode);
        // Keystrokes of ours on the way would each wait for an answer of this thread, which a busy machine gives
        // late: they come all at once, and the end waits for the mark behind them instead (ownKeysInElseSendMark).
        const bool oneAtATime = !sendingAtHold_;
        // It replaces the press's own grab, from the same client, while the keyboard still waits for our
        // answer: no key event slips between the two.
        X11ErrorTrap trap(display_);
        const bool grabbed = XGrabKeyboard(display_, root_, False, GrabModeAsync,
                                           oneAtATime ? GrabModeSync : GrabModeAsync, CurrentTime) == GrabSuccess;
        grab_ = !grabbed ? GrabKind::PressGrab : oneAtATime ? GrabKind::OneAtATime : GrabKind::AllAtOnce;
        if (!grabbed) XAllowEvents(display_, AsyncKeyboard, time);
    }
    if (upInHold_.erase(keycode) != 0) ownKeyLedger().noteHotkeyDown(keycode, false);  // its hold starts anew
    upAtPress_.erase(keycode);
    down_[keycode] = limit_;
    phase_ = settle();
    ownKeyLedger().noteHotkeyDown(keycode, true);
    desktopLedger().noteKeyboardHeld(true, time);  // for the guardian
    if (alreadyUp) {
        upAtPress_.insert(keycode);
        hotkeyUp(keycode);
    }
}

void KeyboardHold::noteKey(const XKeyEvent& key) {
    if (down_.count(key.keycode) != 0) {
        if (key.type == KeyRelease) hotkeyUp(key.keycode);
        return;
    }
    if (!holding()) return;
    // The release of a hot key found up at its press, which reached the server before the hold before gave the
    // keyboard back: its press never reached the window, nor does this release.
    if (key.type == KeyRelease && upAtPress_.erase(key.keycode) != 0) return;
    if (mark_ && key.keycode == mark_->keycode) {
        if (key.type == KeyRelease) mark_->seen = true;
        return;
    }
    taken_.push_back({key.keycode, key.type == KeyPress});
}

void KeyboardHold::hotkeyUp(unsigned keycode) {
    if (down_.count(keycode) == 0) return;
    down_.erase(keycode);
    if (!down_.empty()) {
        ownKeyLedger().noteHotkeyDown(keycode, false);
        return;
    }
    // The injector holds its keys back until the hold's end, not just until this release.
    upInHold_.insert(keycode);
    if (grab_ == GrabKind::PressGrab) end(false);  // the press's own grab ended with this release
}

// The hold's phases, in the order it passes them: what is still to come before the keyboard goes back. Called
// after every event the hold takes in; the answer is where it stands.
KeyboardHold::Phase KeyboardHold::settle() {
    // A hot key's release (and its limit) ends the press's own grab; the hold waits for no more.
    if (down_.empty() && grab_ == GrabKind::PressGrab) return Phase::Idle;
    // A hot key down, or pressed again while the hold waits for anything below: the hold goes on.
    if (!down_.empty()) return Phase::KeysDown;
    // Our keystrokes on the way when the hold began: the mark sent behind them has yet to come through (once
    // it is overdue, the hold ends at its deadline).
    if (!ownKeysInElseSendMark()) return Phase::AwaitingMark;
    // The user's key pressed during the hold: its release, or the hold's limit.
    if (usersKeyDown()) return Phase::AwaitingUsersKeys;
    // The keyboard waits, and key events handed over before that are the hold's: the end once all are in.
    return Phase::Ending;
}

void KeyboardHold::goOn() {
    if (!holding()) return;
    phase_ = settle();
    if (phase_ == Phase::Idle) return;
    if (phase_ == Phase::Ending) {
        // Key events keep coming until the server has the ungrab. Left waiting behind a grab that lets them on
        // one at a time, the ungrab would give them to the window at once, ahead of the user's keystrokes the
        // hold took and hands back after it: a key pressed after those would overtake them. So every key event
        // waiting comes to us, and the hold ends once none is left to read. One that comes in the moment before
        // the ungrab is handed on as it comes (handOnLate).
        if (grab_ == GrabKind::OneAtATime) XAllowEvents(display_, AsyncKeyboard, CurrentTime);
        grab_ = GrabKind::AllAtOnce;
        XSync(display_, False);
        if (!keyEventsQueued()) end(false);
        return;
    }
    if (grab_ == GrabKind::OneAtATime) XAllowEvents(display_, SyncKeyboard, CurrentTime);
}

TakenAttribution KeyboardHold::attribution() const {
    return attributeTaken(taken_, ownKeyLedger().lastSent(taken_.size(), ownKeysInAtHold_));
}

// A key the user pressed while the hold had the keyboard and has not let go of yet: its press never reached
// the window, and its release comes to the hold's grab as long as the hold lasts.
bool KeyboardHold::usersKeyDown() const {
    const TakenAttribution who = attribution();
    std::map<unsigned, bool> down;  // keycode -> the user's latest key event of it was a press
    for (size_t i = 0; i < taken_.size(); ++i)
        if (!who.ours[i] && downBefore_.count(taken_[i].keycode) == 0) down[taken_[i].keycode] = taken_[i].down;
    return std::any_of(down.begin(), down.end(), [](const auto& key) { return key.second; });
}

// Key events the server handed over that the connection has not read yet: the hold takes them before it ends.
bool KeyboardHold::keyEventsQueued() {
    bool found = false;
    XEvent event;
    XCheckIfEvent(
        display_, &event,
        [](Display*, XEvent* queued, XPointer flag) {
            if (queued->type == KeyPress || queued->type == KeyRelease) *reinterpret_cast<bool*>(flag) = true;
            return False;  // leaves every event where it is
        },
        reinterpret_cast<XPointer>(&found));
    return found;
}

// The injector's keys are in once it has stopped for the hold and a mark sent after them has come through;
// an injector that sent nothing since the hold began has none on the way.
bool KeyboardHold::ownKeysInElseSendMark() {
    if (mark_) return mark_->seen;
    if (!sendingAtHold_ && ownKeyLedger().sendsBegun() == sendsAtHold_) return true;
    ownKeyLedger().awaitOwnKeysIn(std::min(Clock::now() + kOwnKeysInWait, limit_));
    const unsigned keycode = unusedKeycode();
    if (keycode == 0) return true;
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    mark_ = Mark{keycode, false, std::min(Clock::now() + kOwnKeysInWait, limit_)};
    return false;
}

// The lowest keycode that types nothing and is no modifier: should the mark ever reach a window, nothing
// happens. Typing borrows such keycodes from the top down.
unsigned KeyboardHold::unusedKeycode() {
    int lowest = 0, highest = 0;
    XDisplayKeycodes(display_, &lowest, &highest);
    for (int keycode = lowest; keycode <= highest && keycode < 256; ++keycode) {
        const auto code = static_cast<KeyCode>(keycode);
        if (spare_(static_cast<unsigned>(keycode)) && XkbKeycodeToKeysym(display_, code, 0, 0) == NoSymbol &&
            XkbKeycodeToKeysym(display_, code, 0, 1) == NoSymbol)
            return static_cast<unsigned>(keycode);
    }
    return 0;
}

// Ends the hold once the held hot keys are released, or at the hold's limit. A key whose release the grab
// took while its press had reached the focused window is pressed again under a grab, which takes it, and
// released once the keyboard is back, so the window gets the release it is owed. The user's keystrokes that
// the hold took whole follow. A hot key still down at the limit is released first: held on a synthetic
// keyboard (a remote desktop, a test), that ends the key where it was pressed, and its later release is
// dropped as a repeat; held on a real keyboard the server ignores it, and that keyboard's release will reach
// the focused window.
void KeyboardHold::end(bool atLimit) {
    const TakenAttribution who = attribution();
    const std::vector<KeyEventTaken> usersKeys = usersWholePairs(taken_, who.ours);
    std::map<unsigned, int> balance;  // keycode -> presses less releases taken
    for (const KeyEventTaken& key : taken_) balance[key.keycode] += key.down ? 1 : -1;
    std::vector<unsigned> owed;
    for (const auto& [keycode, presses] : balance)
        if (presses < 0) owed.push_back(keycode);
    // The other way round, a synthetic key whose press the grab took and that is still down would send its
    // release to the window, which never saw it go down: it is let go while the grab still takes it, and
    // the server drops the sender's own release later, as it does any release of a key that is up.
    std::vector<unsigned> unseen;
    char keysDown[32] = {};
    if (std::any_of(balance.begin(), balance.end(), [](const auto& entry) { return entry.second > 0; }))
        XQueryKeymap(display_, keysDown);
    for (const auto& [keycode, presses] : balance)
        if (presses > 0 && keyBitSet(keysDown, keycode) && downBefore_.count(keycode) == 0) unseen.push_back(keycode);
    X11ErrorTrap trap(display_);
    const bool ownGrab = grab_ != GrabKind::PressGrab;
    // A grab of ours still holds the keyboard until the ungrab below, the moment the keys handed back follow: a
    // key event that reaches the server before it comes to us (handOnLate), none overtakes them.
    bool grabbed = ownGrab || atLimit;
    if (ownGrab) XAllowEvents(display_, AsyncKeyboard, CurrentTime);  // the key events sent below come to us
    if ((!owed.empty() || !unseen.empty()) && !grabbed)
        grabbed = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    pressedAtTheEnd_ = grabbed ? std::set<unsigned>(owed.begin(), owed.end()) : std::set<unsigned>{};
    madeAtTheEnd_.clear();
    if (mark_ && !mark_->seen) madeAtTheEnd_ = {{mark_->keycode, true}, {mark_->keycode, false}};
    if (grabbed) {
        for (unsigned keycode : unseen) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        for (unsigned keycode : owed) XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
        for (unsigned keycode : unseen) madeAtTheEnd_.push_back({keycode, false});
        for (unsigned keycode : owed) madeAtTheEnd_.push_back({keycode, true});
    }
    if (atLimit)
        for (const auto& down : down_) {
            XTestFakeKeyEvent(display_, down.first, False, CurrentTime);
            madeAtTheEnd_.push_back({down.first, false});
        }
    if (grabbed) {
        ungrabSerial_ = NextRequest(display_);
        XUngrabKeyboard(display_, CurrentTime);
        for (unsigned keycode : owed) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    }
    for (const KeyEventTaken& key : usersKeys) XTestFakeKeyEvent(display_, key.keycode, key.down, CurrentTime);
    // The focused window gets the keys sent after this, so the server must be done with the grab first.
    trap.sync();
    // Before the ledger lets typing go on: it sends again what of ours the hold took.
    if (who.firstOwn) ownKeyLedger().noteTakenByHold(*who.firstOwn);
    forget();
}

void KeyboardHold::handOnLate(const XKeyEvent& key) {
    const KeyEventTaken event{key.keycode, key.type == KeyPress};
    const auto ours = std::find(madeAtTheEnd_.begin(), madeAtTheEnd_.end(), event);
    if (ours != madeAtTheEnd_.end()) {
        madeAtTheEnd_.erase(ours);
        return;
    }
    if (!event.down) {
        XTestFakeKeyEvent(display_, key.keycode, False, CurrentTime);
        XFlush(display_);
        return;
    }
    // The press goes on whole: its release comes after it here, or the key is still down and its release will
    // reach the window by itself; else the release went to the window before this press, and follows it again.
    XSync(display_, False);
    struct Wanted {
        unsigned long ungrab;
        unsigned keycode;
        bool found;
    } wanted{ungrabSerial_, key.keycode, false};
    XEvent queued;
    XCheckIfEvent(
        display_, &queued,
        [](Display*, XEvent* candidate, XPointer arg) {
            auto* want = reinterpret_cast<Wanted*>(arg);
            if (candidate->type == KeyRelease && candidate->xkey.keycode == want->keycode &&
                static_cast<long>(candidate->xkey.serial - want->ungrab) < 0)
                want->found = true;
            return False;  // leaves every event where it is
        },
        reinterpret_cast<XPointer>(&wanted));
    const bool releaseComes = wanted.found;
    const unsigned keycode = key.keycode;
    char keysDown[32] = {};
    if (!releaseComes) XQueryKeymap(display_, keysDown);
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    if (!releaseComes && !keyBitSet(keysDown, keycode)) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    XFlush(display_);
}

void KeyboardHold::passOn(const XKeyEvent& key, bool repeat) {
    if (holding()) {
        noteKey(key);
        goOn();
        return;
    }
    // The press of a hot key's key came through the hold's grab in the moment before the ungrab (Alt+F6, say,
    // pressed just after F6, which another client grabbed first): no passive grab of ours froze the keyboard
    // for it, so nothing would replay it. Sent again, it activates the grab it would have activated, another
    // client's or ours, or reaches the focused window.
    if (fromBeforeTheEnd(key, false)) {
        handOnLate(key);
        return;
    }
    // The keyboard waits for this answer: the press goes on to the focused window as if nothing had grabbed it.
    XAllowEvents(display_, repeat ? AsyncKeyboard : ReplayKeyboard, key.time);
}

void KeyboardHold::forget() {
    std::vector<unsigned> released(upInHold_.begin(), upInHold_.end());
    for (const auto& down : down_) released.push_back(down.first);
    down_.clear();
    upInHold_.clear();
    upAtPress_.clear();
    taken_.clear();
    mark_.reset();
    phase_ = Phase::Idle;
    grab_ = GrabKind::PressGrab;
    desktopLedger().noteKeyboardHeld(false);
    // Last: the injector goes on as soon as the ledger says no hot key holds the keyboard.
    for (unsigned keycode : released) ownKeyLedger().noteHotkeyDown(keycode, false);
}

}  // namespace vel::platform
