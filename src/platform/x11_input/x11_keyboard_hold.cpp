#include "platform/x11_input/x11_keyboard_hold.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <vector>

#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/own_key_ledger.h"
#include "platform/x11_display/x11_error_trap.h"

namespace vel::platform {

namespace {

// How long the end of a hold waits, after the last hot key's release, for this program's own key events that
// were on the way when the hold began: first for the injector to stop, then for the mark behind its keys.
constexpr std::chrono::milliseconds kOwnKeysInWait{1000};
// How long after the X server made a hot key's press we may read it, on a busy machine.
constexpr std::chrono::milliseconds kPressReadLag{2000};

}  // namespace

int KeyboardHold::msUntilDeadline() const {
    Clock::time_point first = Clock::time_point::max();
    for (const auto& down : down_) first = std::min(first, down.second);
    if (holding_ && down_.empty() && markSent_ && !markSeen_) first = std::min(first, markDue_);
    if (first == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

void KeyboardHold::begin(unsigned keycode, Time time) {
    lastPress_ = Clock::now();
    if (!holding_) {
        swallowed_.clear();
        holding_ = true;
        markSent_ = markSeen_ = false;
        sendsAtHold_ = ownKeyLedger().sendsBegun();
        sendingAtHold_ = ownKeyLedger().sentWithin(kPressReadLag);
        // Keystrokes of ours on the way would each wait for an answer of this thread, which a busy machine gives
        // late: they come all at once, and the end waits for the mark behind them instead (ownKeysAreIn).
        oneAtATime_ = !sendingAtHold_;
        // It replaces the press's own grab, from the same client, while the keyboard still waits for our
        // answer: no key event slips between the two.
        X11ErrorTrap trap(display_);
        activeGrab_ = XGrabKeyboard(display_, root_, False, GrabModeAsync, oneAtATime_ ? GrabModeSync : GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
        if (!activeGrab_) XAllowEvents(display_, AsyncKeyboard, time);
    }
    if (upInHold_.erase(keycode) != 0) ownKeyLedger().noteHotKeyDown(keycode, false);  // its hold starts anew
    down_[keycode] = Clock::now() + OwnKeyLedger::kHotKeyHoldLimit;
    ownKeyLedger().noteHotKeyDown(keycode, true);
    desktopLedger().noteKeyboardHeld(true, time);  // for the guardian
}

void KeyboardHold::noteKey(const XKeyEvent& key) {
    if (down_.count(key.keycode) != 0) {
        if (key.type == KeyRelease) hotKeyUp(key.keycode);
        return;
    }
    if (!holding_) return;
    if (markSent_ && key.keycode == markKeycode_) {
        if (key.type == KeyRelease) markSeen_ = true;
        return;
    }
    swallowed_[key.keycode] += key.type == KeyPress ? 1 : -1;
}

void KeyboardHold::hotKeyUp(unsigned keycode) {
    if (down_.count(keycode) == 0) return;
    down_.erase(keycode);
    if (!down_.empty()) {
        ownKeyLedger().noteHotKeyDown(keycode, false);
        return;
    }
    // The injector holds its keys back until the hold's end, not just until this release.
    upInHold_.insert(keycode);
    if (!activeGrab_) end(false);  // the press's own grab ended with this release
}

void KeyboardHold::goOn() {
    if (!holding_ || !activeGrab_) return;
    if (down_.empty() && ownKeysAreIn()) {
        end(false);
        return;
    }
    if (oneAtATime_) XAllowEvents(display_, SyncKeyboard, CurrentTime);
}

// The injector's keys are in once it has stopped for the hold and a mark sent after them has come through;
// an injector that sent nothing since the hold began has none on the way.
bool KeyboardHold::ownKeysAreIn() {
    if (markSent_) return markSeen_;
    if (!sendingAtHold_ && ownKeyLedger().sendsBegun() == sendsAtHold_) return true;
    ownKeyLedger().awaitOwnKeysIn(Clock::now() + kOwnKeysInWait);
    markKeycode_ = unusedKeycode();
    if (markKeycode_ == 0) return true;
    XTestFakeKeyEvent(display_, markKeycode_, True, CurrentTime);
    XTestFakeKeyEvent(display_, markKeycode_, False, CurrentTime);
    markSent_ = true;
    markDue_ = Clock::now() + kOwnKeysInWait;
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
// released once the keyboard is back, so the window gets the release it is owed. A hot key still down at the
// limit is released first: held on a synthetic keyboard (a remote desktop, a test), that ends the key where
// it was pressed, and its later release is dropped as a repeat; held on a real keyboard the server ignores
// it, and that keyboard's release will reach the focused window.
void KeyboardHold::end(bool atLimit) {
    std::vector<unsigned> owed;
    for (const auto& [keycode, balance] : swallowed_)
        if (balance < 0) owed.push_back(keycode);
    // The other way round, a synthetic key whose press the grab took and that is still down would send its
    // release to the window, which never saw it go down: it is let go while the grab still takes it, and
    // the server drops the sender's own release later, as it does any release of a key that is up.
    std::vector<unsigned> unseen;
    char keysDown[32] = {};
    if (std::any_of(swallowed_.begin(), swallowed_.end(), [](const auto& entry) { return entry.second > 0; }))
        XQueryKeymap(display_, keysDown);
    for (const auto& [keycode, balance] : swallowed_)
        if (balance > 0 && keycode < 256 && ((keysDown[keycode / 8] >> (keycode % 8)) & 1) != 0)
            unseen.push_back(keycode);
    X11ErrorTrap trap(display_);
    bool grabbed = atLimit;  // a grab of ours still holds the keyboard
    if (activeGrab_ && atLimit) {
        // What waits behind the hold comes to us, the key events sent below included.
        XAllowEvents(display_, AsyncKeyboard, CurrentTime);
    } else if (activeGrab_) {
        // What waits behind the hold goes on to the focused window.
        ungrabSerial_ = NextRequest(display_);
        XUngrabKeyboard(display_, CurrentTime);
    }
    if ((!owed.empty() || !unseen.empty()) && !grabbed)
        grabbed = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (grabbed) {
        for (unsigned keycode : unseen) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        for (unsigned keycode : owed) XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    }
    if (atLimit)
        for (const auto& down : down_) XTestFakeKeyEvent(display_, down.first, False, CurrentTime);
    if (grabbed) {
        ungrabSerial_ = NextRequest(display_);
        XUngrabKeyboard(display_, CurrentTime);
        for (unsigned keycode : owed) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    }
    // The focused window gets the keys sent after this, so the server must be done with the grab first.
    trap.sync();
    forget();
}

void KeyboardHold::forget() {
    std::vector<unsigned> released(upInHold_.begin(), upInHold_.end());
    for (const auto& down : down_) released.push_back(down.first);
    down_.clear();
    upInHold_.clear();
    swallowed_.clear();
    holding_ = activeGrab_ = false;
    markSent_ = markSeen_ = false;
    desktopLedger().noteKeyboardHeld(false);
    // Last: the injector goes on as soon as the ledger says no hot key holds the keyboard.
    for (unsigned keycode : released) ownKeyLedger().noteHotKeyDown(keycode, false);
}

}  // namespace vel::platform
