#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/x11_input/desktop_hand_back.h"
#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/input_injector.h"
#include "platform/x11_input/own_key_ledger.h"
#include "platform/x11_input/sent_steps.h"
#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/x11_hotkey_action_guard.h"
#include "platform/x11_input/x11_input_math.h"
#include "platform/x11_input/x11_keymap_loan.h"
#include "platform/x11_input/x11_modifier_map.h"
#include "platform/x11_input/x11_own_keys.h"
#include "platform/x11_input/x11_text_typing.h"

namespace vel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Borrowed keycodes are given back only this long after the last keystroke that used them: a receiver looks a
// keystroke up in the keymap of the moment it reads it, and a busy one reads late.
constexpr auto kRestoreSettle = std::chrono::milliseconds(1500);
// A text cut short by a stop gives them back sooner: the user asked for everything to end, and a player that
// exits waits for the keymap to be whole first. A receiver reading later may show the last few characters
// wrong.
constexpr auto kStoppedRestoreSettle = std::chrono::milliseconds(200);
// How long input that a hot key's hold held back waits, at most, for the key's callback (the stop's ends the run).
constexpr auto kHotkeyAnswerWait = std::chrono::milliseconds(1000);

class X11InputInjector final : public InputInjector, private DesktopHolder, private TextBreaks {
public:
    explicit X11InputInjector(std::string displayName) : displayName_(std::move(displayName)) {}
    ~X11InputInjector() override { disconnect(); }

    bool connect(std::string& error) override {
        if (!connectLocked(error)) return false;
        // Outside the lock: a stop from the terminal takes the registry first and then the lock.
        addDesktopHolder(this);
        return true;
    }

    void disconnect() override {
        removeDesktopHolder(this);
        disconnectLocked();
    }

    bool connected() const override {
        std::lock_guard lock(mutex_);
        return display_ != nullptr;
    }

private:
    bool connectLocked(std::string& error) {
        std::lock_guard lock(mutex_);
        if (display_ != nullptr) return true;
        prepareXlib();
        display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
        if (display_ == nullptr) {
            error = kCannotOpenDisplay;
            return false;
        }
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) {
            // Said as it stands, for the user: the player cannot send a key or a click without it.
            error = "the X server has no XTEST extension, which the player needs to send input";
            XCloseDisplay(display_);
            display_ = nullptr;
            return false;
        }
        // Injected input has to get through while another client grabs the server.
        XTestGrabControl(display_, True);
        readModifierMap();
        stopping_ = false;
        restorer_ = std::thread(&X11InputInjector::restoreWhenSettled, this);
        return true;
    }

    void disconnectLocked() {
        {
            std::lock_guard lock(mutex_);
            if (display_ == nullptr) return;
            stopping_ = true;
        }
        settled_.notify_all();
        if (restorer_.joinable()) restorer_.join();
        std::lock_guard lock(mutex_);
        sent_.forget();
        runGoesOn_ = nullptr;
        {
            X11ErrorTrap trap(display_);
            {
                OwnKeyLedger::Sending sending;
                awaitKeyboard(display_);
                // The server keeps XTest keys down after the client is gone: never leave one behind.
                for (auto [keycode, repeated] : heldKeys_) {
                    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
                    ownKeyLedger().noteHeld(keycode, false);
                    if (repeated) setAutoRepeat(keycode, true);
                }
                heldKeys_.clear();
                actionGuard_.putAllBack(display_);
                for (unsigned button : heldButtons_) XTestFakeButtonEvent(display_, button, False, CurrentTime);
                heldButtons_.clear();
                trap.sync();
            }
            // A receiver may still be reading the last text: its keycodes go back once it has had the time.
            if (restoreDue_) std::this_thread::sleep_until(*restoreDue_);
            restoreKeymapNow();
            if (trap.sync()) desktopLedger().noteAllPutBack();
        }
        XCloseDisplay(display_);
        display_ = nullptr;
    }

public:
    bool keyEvent(uint16_t evdevCode, bool down) override {
        std::unique_lock lock(mutex_);
        if (display_ == nullptr) return false;
        unsigned keycode = xKeycodeFromEvdev(evdevCode);
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
        if (keycode < static_cast<unsigned>(minKeycode) || keycode > static_cast<unsigned>(maxKeycode)) return false;
        drainQueuedEvents();
        OwnKeyLedger::Sending sending;
        awaitKeyboard(display_);
        sendAgainWhatAHoldTook(lock, runGoesOn());
        // Nothing of the run goes down after the stop key's press: its callback clears the run's flag, and a
        // press waits for the callbacks of hot keys pressed before it. A key's release goes out at once, so none
        // stays down (and the stop's callback may be waiting for the run to let go of its keys).
        if (down && runGoesOn_ != nullptr) {
            ownKeyLedger().awaitHotkeysServed(*runGoesOn_, Clock::now() + kHotkeyAnswerWait);
            if (!runGoesOn_->load()) return true;
        }
        X11ErrorTrap trap(display_);
        auto held = heldKeys_.find(keycode);
        const bool modifier = modifierOf_[keycode] != 0;
        if (down) {
            if (held != heldKeys_.end()) {
                // The server drops a second press of a key that is down and does not auto-repeat; an
                // auto-repeat reaches X clients as a release and a press, so that is what we send.
                sendKeyStep(keycode, false);
                sendKeyStep(keycode, true);
                noteOwnKeysSent(display_);
                return trap.sync();
            }
            std::vector<KeyPlace> inTheWay;
            if (modifier) inTheWay = actionGuard_.beforePress(display_, heldModifiers(), modifierOf_[keycode]);
            // The server would repeat a held key by itself; repeats are the key repeater's job, so the
            // key's own auto-repeat is off while we hold it.
            bool repeated = keyAutoRepeats(keycode);
            if (repeated) setAutoRepeat(keycode, false);
            sendKeyStep(keycode, true);
            noteOwnKeysSent(display_);
            if (!trap.sync()) {
                if (repeated) setAutoRepeat(keycode, true);
                if (modifier) actionGuard_.follow(display_, heldModifiers());
                return false;
            }
            heldKeys_.emplace(keycode, repeated);
            ownKeyLedger().noteHeld(keycode, true);
            if (modifier) actionGuard_.afterPress(display_, inTheWay);
            return true;
        }
        sendKeyStep(keycode, false);
        noteOwnKeysSent(display_);
        if (held != heldKeys_.end()) {
            if (held->second) setAutoRepeat(keycode, true);
            heldKeys_.erase(held);
            ownKeyLedger().noteHeld(keycode, false);
            if (modifier) actionGuard_.follow(display_, heldModifiers());
        }
        return trap.sync();
    }

    bool buttonEvent(unsigned button, bool down) override {
        std::unique_lock lock(mutex_);
        if (display_ == nullptr || button == 0) return false;
        {
            OwnKeyLedger::Sending sending;
            sendAgainWhatAHoldTook(lock, runGoesOn());
        }
        X11ErrorTrap trap(display_);
        desktopLedger().noteButton(button, down);
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        if (!trap.sync()) return false;
        if (down)
            heldButtons_.insert(button);
        else
            heldButtons_.erase(button);
        return true;
    }

    std::optional<Rect> desktopBounds() override {
        std::lock_guard lock(mutex_);
        return boundsLocked();
    }

    bool moveNormalized(int32_t nx, int32_t ny) override {
        std::lock_guard lock(mutex_);
        std::optional<Rect> bounds = boundsLocked();
        if (!bounds) return false;
        int x = pixelFromNormalized(nx, bounds->x, bounds->w);
        int y = pixelFromNormalized(ny, bounds->y, bounds->h);
        X11ErrorTrap trap(display_);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        return trap.sync();
    }

    bool moveRelative(int32_t dx, int32_t dy) override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return false;
        X11ErrorTrap trap(display_);
        XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
        return trap.sync();
    }

    bool typeStrokes(std::span<const TextStroke> strokes, const std::atomic<bool>& keepTyping) override {
        std::unique_lock lock(mutex_);
        if (display_ == nullptr) return false;
        drainEvents();
        OwnKeyLedger::Sending sending;
        X11ErrorTrap trap(display_);
        runGoesOn_ = &keepTyping;
        cutShort_ = false;
        bool ok = sendAgainWhatAHoldTook(lock, keepTyping);
        if (keepTyping.load()) {
            TypedText typed = typeTextLocked(lock, sent_.addText(strokes), 0, keepTyping);
            // The steps before this text go out again first, and this one after them.
            if (typed.earlierTaken) ok = sendAgainWhatAHoldTook(lock, keepTyping) && ok;
            ok = typed.ok && ok;
        }
        ok = trap.sync() && ok;
        desktopLedger().noteStateBack();
        scheduleRestore();
        drainEvents();
        return ok;
    }

    void forgetSentSteps() override {
        std::lock_guard lock(mutex_);
        sent_.forget();
        runGoesOn_ = nullptr;
    }

    void restoreKeymap() override {
        std::lock_guard lock(mutex_);
        scheduleRestore();
    }

    std::optional<Point> pointerPosition() override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return std::nullopt;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
            return std::nullopt;
        return Point{rootX, rootY};
    }

private:
    static inline const std::atomic<bool> kAlways{true};

    // A key event or a click sends again what a hold took only while the run goes on: the flag its texts are
    // typed under, which the stop key's callback clears (a key step right after a text the stop cut into).
    const std::atomic<bool>& runGoesOn() const { return runGoesOn_ != nullptr ? *runGoesOn_ : kAlways; }

    TypedText typeTextLocked(std::unique_lock<std::mutex>& lock, SentSteps::Text& text, size_t from,
                             const std::atomic<bool>& keepTyping) {
        const std::function<bool(unsigned)> ownKey = [&](unsigned keycode) { return heldKeys_.count(keycode) != 0; };
        typingLock_ = &lock;
        TypedText typed = typeText(display_, loan_, ownKey, text, from, keepTyping, *this);
        typingLock_ = nullptr;
        cutShort_ = typed.cutShort;
        return typed;
    }

    // A key event of a key step, kept to be sent again should a hot key's hold take it.
    void sendKeyStep(unsigned keycode, bool down) { sent_.addKey(keycode, down, sendOwnKey(display_, keycode, down)); }

    // A hot key's hold that took key events of ours ended before this call: whatever steps it took them from
    // go out again, in order, from the first key event taken, before anything later. A hold that takes some of
    // them again starts it over from there. Nothing goes out once the stop key's callback cleared `keepGoing`:
    // then the steps are forgotten. False when a character could not be typed.
    bool sendAgainWhatAHoldTook(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& keepGoing) {
        bool ok = true;
        while (const std::optional<uint64_t> taken = ownKeyLedger().takeTakenByHold()) {
            SentSteps::Again again = sent_.takenFrom(*taken);
            if (again.steps.empty()) continue;  // of a run that is over
            ownKeyLedger().awaitHotkeysServed(keepGoing, Clock::now() + kHotkeyAnswerWait);
            if (!keepGoing.load()) {
                sent_.forget();
                cutShort_ = true;
                return ok;
            }
            size_t from = again.firstStroke;
            // Each is due until it went out again, so that a hold amid them finds the ones after still due.
            for (SentSteps::Step* step : again.steps) {
                if (step->text)
                    step->text->typedTo = step == again.steps.front() ? from : 0;
                else
                    step->key.sent = 0;
            }
            for (SentSteps::Step* step : again.steps) {
                if (!step->text) {
                    awaitKeyboard(display_);
                    step->key.sent = sendOwnKey(display_, step->key.keycode, step->key.down);
                    noteOwnKeysSent(display_);
                    continue;
                }
                TypedText typed = typeTextLocked(lock, *step->text, std::exchange(from, 0), keepGoing);
                ok = typed.ok && ok;
                if (typed.cutShort) {
                    sent_.forget();
                    return ok;
                }
                if (typed.earlierTaken) break;  // the next round starts where that hold cut in
            }
            XSync(display_, False);
        }
        return ok;
    }

    // Handing the desktop back for a stop from the terminal (desktop_hand_back.h), on the thread that serves the
    // stop. The lock stays taken from handBack() to goOn(): while the program is stopped no keystroke of ours
    // may be half sent and no server grab of ours in force (it would freeze every client).
    void handBack() override {
        handingBack_.store(true);
        handBackLock_ = std::unique_lock(mutex_);
        if (display_ == nullptr) return;
        X11ErrorTrap trap(display_);
        // Other keys before the modifiers, as at the end of a run, so no key goes up as another combination.
        for (const bool modifiers : {false, true}) {
            for (const auto& [keycode, repeated] : heldKeys_) {
                if ((modifierOf_[keycode] != 0) != modifiers) continue;
                sendOwnKey(display_, keycode, false);
                ownKeyLedger().noteHeld(keycode, false);
                if (repeated) setAutoRepeat(keycode, true);
            }
        }
        for (unsigned button : heldButtons_) {
            desktopLedger().noteButton(button, false);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
        actionGuard_.putAllBack(display_);
        if (!loan_.empty()) {
            // As at a stop: a receiver that reads late still finds the last characters in place.
            std::this_thread::sleep_until(loan_.lastUse() + kStoppedRestoreSettle);
            restoreKeymapNow();
        }
        if (trap.sync()) desktopLedger().noteAllPutBack();
        handedBack_ = true;
    }

    // Continued: the macro's keys and buttons go down again, with the server actions off the hot keys first
    // where the held modifiers need that. The keymap and the auto-repeat switches are read anew: the user may
    // have changed them meanwhile.
    void takeBack() override {
        if (display_ == nullptr || !handedBack_) return;
        handedBack_ = false;
        X11ErrorTrap trap(display_);
        drainEvents();
        const std::vector<KeyPlace> inTheWay = actionGuard_.beforePress(display_, 0, heldModifiers());
        for (const bool modifiers : {true, false}) {
            for (auto& [keycode, repeated] : heldKeys_) {
                if ((modifierOf_[keycode] != 0) != modifiers) continue;
                repeated = keyAutoRepeats(keycode);
                if (repeated) setAutoRepeat(keycode, false);
                sendOwnKey(display_, keycode, true);
                ownKeyLedger().noteHeld(keycode, true);
            }
        }
        actionGuard_.afterPress(display_, inTheWay);
        for (unsigned button : heldButtons_) {
            desktopLedger().noteButton(button, true);
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
        }
        trap.sync();
    }

    void goOn() override {
        handingBack_.store(false);
        handBackLock_.unlock();
        handBackOver_.notify_all();
    }

    // A text under way steps aside between two keystrokes for the stop (x11_text_typing.h).
    bool due() const override { return handingBack_.load(std::memory_order_relaxed); }
    void take() override {
        handBackOver_.wait(*typingLock_, [&] { return !handingBack_.load(); });
    }

    std::optional<Rect> boundsLocked() {
        if (display_ == nullptr) return std::nullopt;
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth))
            return std::nullopt;
        return Rect{0, 0, static_cast<int>(width), static_cast<int>(height)};
    }

    bool keyAutoRepeats(unsigned keycode) {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return keyBitSet(state.auto_repeats, keycode);
    }

    void setAutoRepeat(unsigned keycode, bool on) {
        XKeyboardControl control{};
        control.key = static_cast<int>(keycode);
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        desktopLedger().noteAutoRepeatOff(keycode, !on);
        XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
    }

    // The X modifiers of the keys the macro holds.
    unsigned heldModifiers() const {
        unsigned mods = 0;
        for (const auto& key : heldKeys_) mods |= modifierOf_[key.first];
        return mods;
    }

    void scheduleRestore() {
        if (loan_.empty()) {
            restoreDue_.reset();
            return;
        }
        restoreDue_ = loan_.lastUse() + (cutShort_ ? kStoppedRestoreSettle : kRestoreSettle);
        settled_.notify_all();
    }

    // The restorer thread: gives the borrowed keycodes back once no text has needed them for the settle time.
    void restoreWhenSettled() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!restoreDue_) {
                settled_.wait(lock);
            } else if (Clock::now() < *restoreDue_) {
                settled_.wait_until(lock, *restoreDue_);
            } else {
                X11ErrorTrap trap(display_);
                restoreKeymapNow();
                trap.sync();
                drainEvents();
            }
        }
    }

    void restoreKeymapNow() {
        restoreDue_.reset();
        loan_.giveBack(display_);
    }

    // Nobody reads this connection's events, but every keymap change still sends one; keep Xlib's copy of
    // the keymap current and the queue empty.
    void drainEvents() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) noteMappingChange(event);
        }
    }

    // The same for events a round trip has brought in already, without asking the server for more.
    void drainQueuedEvents() {
        while (XEventsQueued(display_, QueuedAlready) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) noteMappingChange(event);
        }
    }

    void noteMappingChange(XEvent& event) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingModifier) readModifierMap();
    }

    void readModifierMap() { modifierOf_ = readKeycodeModifiers(display_); }

    const std::string displayName_;
    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::atomic<bool> handingBack_{false};  // a stop from the terminal wants the lock
    std::condition_variable handBackOver_;
    std::unique_lock<std::mutex> handBackLock_;             // the stop's, from handBack() to goOn()
    std::unique_lock<std::mutex>* typingLock_ = nullptr;  // while a text is typed
    bool handedBack_ = false;
    std::thread restorer_;
    bool stopping_ = false;
    std::optional<Clock::time_point> restoreDue_;
    Display* display_ = nullptr;
    std::map<unsigned, bool> heldKeys_;  // keycode -> its auto-repeat was on before we pressed it
    std::set<unsigned> heldButtons_;
    KeymapLoan loan_;
    SentSteps sent_;  // what a hold may take and the injector sends again
    const std::atomic<bool>* runGoesOn_ = nullptr;  // the latest text's flag, until the run is over
    bool cutShort_ = false;  // the last text ended at a stop
    KeycodeModifiers modifierOf_{};
    HotkeyActionGuard actionGuard_;
};

}  // namespace

std::unique_ptr<InputInjector> makeX11InputInjector(std::string displayName) {
    return std::make_unique<X11InputInjector>(std::move(displayName));
}

}  // namespace vel::platform
