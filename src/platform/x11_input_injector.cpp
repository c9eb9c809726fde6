#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/desktop_ledger.h"
#include "platform/input_injector.h"
#include "platform/own_key_ledger.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_input_math.h"
#include "platform/x11_server_actions.h"

namespace vel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// An X client looks a keystroke up in the keymap of the moment it reads the event, not of the moment it was
// sent, and a busy program may read late. So a borrowed keycode keeps its character at least this long after
// its last use before it is bound to another one (a text with more distinct borrowed characters than there are
// spare keycodes waits for that)...
constexpr auto kMinBindingLife = std::chrono::milliseconds(1000);
// ...and the borrowed keycodes are given back only this long after the last keystroke that used them.
constexpr auto kRestoreSettle = std::chrono::milliseconds(1500);
// A text cut short by a stop gives them back sooner: the user asked for everything to end, and a player that
// exits waits for the keymap to be whole first. A receiver reading later may show the last few characters
// wrong.
constexpr auto kStoppedRestoreSettle = std::chrono::milliseconds(200);
// How often typing that waits for a borrowed keycode looks for a stop.
constexpr auto kStopPollSlice = std::chrono::milliseconds(4);
// From a hot key's press to its release the X server sends every key event to the hot-key connection. Key
// events sent meanwhile wait for that release, at most this long, so the focused window never sees only half
// of a key (a held Ctrl let go at a stop would otherwise never reach it).
constexpr auto kHotKeyHoldLimit = std::chrono::seconds(3);
// Time for clients to take in new keymap entries before the keystrokes that use them arrive.
constexpr auto kBindSettle = std::chrono::milliseconds(10);

bool keyIsDown(const char (&keys)[32], unsigned keycode) { return ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0; }

// The keyboard state a text step puts aside so that its text comes out exactly: modifier keys held down (by
// the user, another program or the macro itself), locked modifiers (Caps Lock, Shift Lock) and latched ones.
struct SetAside {
    // The macro's own modifier keys let go for the text and pressed again after it. Modifier keys that other
    // programs held are let go and left up: the X server cannot tell them that their key went up, so their
    // own release later would change nothing, while a press from us would keep the key down for good.
    std::vector<KeyCode> released;
    unsigned unlockedMods = 0;
    unsigned unlatchedMods = 0;
    int unlatchedGroup = 0;
    // What stays in force while the text is typed: the active layout group and modifiers that could not be
    // let go (Num Lock, which no typed character depends on, and modifiers held on a physical keyboard).
    int group = 0;
    unsigned residualMods = 0;
    // Other groups can be locked for single keystrokes only while no key holds a group of its own.
    bool groupsSwitchable = false;
};

class X11InputInjector final : public InputInjector {
public:
    explicit X11InputInjector(std::string displayName) : displayName_(std::move(displayName)) {}
    ~X11InputInjector() override { disconnect(); }

    bool connect(std::string& error) override {
        std::lock_guard lock(mutex_);
        if (display_ != nullptr) return true;
        prepareXlib();
        display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
        if (display_ == nullptr) {
            error = "XOpenDisplay: cannot open the X display";
            return false;
        }
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) {
            error = "XTestQueryExtension: the X server has no XTest extension";
            XCloseDisplay(display_);
            display_ = nullptr;
            return false;
        }
        // Injected input has to get through while another client grabs the server.
        XTestGrabControl(display_, True);
        XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
        readModifierMap();
        stopping_ = false;
        restorer_ = std::thread(&X11InputInjector::restoreWhenSettled, this);
        return true;
    }

    void disconnect() override {
        {
            std::lock_guard lock(mutex_);
            if (display_ == nullptr) return;
            stopping_ = true;
        }
        settled_.notify_all();
        if (restorer_.joinable()) restorer_.join();
        std::lock_guard lock(mutex_);
        {
            waitWhileHotKeyHeld();
            X11ErrorTrap trap(display_);
            // The server keeps XTest keys down after the client is gone: never leave one behind.
            for (auto [keycode, repeated] : heldKeys_) {
                XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
                ownKeyLedger().noteHeld(keycode, false);
                if (repeated) setAutoRepeat(keycode, true);
            }
            heldKeys_.clear();
            serverActions_.putBack(display_);
            for (unsigned button : heldButtons_) XTestFakeButtonEvent(display_, button, False, CurrentTime);
            heldButtons_.clear();
            trap.sync();
            // A receiver may still be reading the last text: its keycodes go back once it has had the time.
            if (restoreDue_) std::this_thread::sleep_until(*restoreDue_);
            restoreKeymapNow();
            if (trap.sync()) desktopLedger().noteAllPutBack();
        }
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    bool connected() const override {
        std::lock_guard lock(mutex_);
        return display_ != nullptr;
    }

    bool keyEvent(uint16_t evdevCode, bool down) override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return false;
        unsigned keycode = xKeycodeFromEvdev(evdevCode);
        if (keycode < static_cast<unsigned>(minKeycode_) || keycode > static_cast<unsigned>(maxKeycode_)) return false;
        drainQueuedEvents();
        waitWhileHotKeyHeld();
        X11ErrorTrap trap(display_);
        auto held = heldKeys_.find(keycode);
        const bool modifier = modifierOf_[keycode] != 0;
        if (down) {
            if (held != heldKeys_.end()) {
                // The server drops a second press of a key that is down and does not auto-repeat; an
                // auto-repeat reaches X clients as a release and a press, so that is what we send.
                sendKey(keycode, false);
                sendKey(keycode, true);
                return trap.sync();
            }
            // Before the press: the user's hot key must never meet the server's action, not even for a moment.
            std::vector<KeyPlace> inTheWay;
            if (modifier) {
                inTheWay = serverActionsInTheWay(modifierOf_[keycode]);
                serverActions_.takeOff(display_, inTheWay);
            }
            // The server would repeat a held key by itself; repeats are the key repeater's job, so the
            // key's own auto-repeat is off while we hold it.
            bool repeated = keyAutoRepeats(keycode);
            if (repeated) setAutoRepeat(keycode, false);
            sendKey(keycode, true);
            if (!trap.sync()) {
                if (repeated) setAutoRepeat(keycode, true);
                if (modifier) followHeldModifiers();
                return false;
            }
            heldKeys_.emplace(keycode, repeated);
            ownKeyLedger().noteHeld(keycode, true);
            if (modifier) serverActions_.putBack(display_, inTheWay);
            return true;
        }
        sendKey(keycode, false);
        if (held != heldKeys_.end()) {
            if (held->second) setAutoRepeat(keycode, true);
            heldKeys_.erase(held);
            ownKeyLedger().noteHeld(keycode, false);
            if (modifier) followHeldModifiers();
        }
        return trap.sync();
    }

    bool buttonEvent(unsigned button, bool down) override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr || button == 0) return false;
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
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return false;
        drainEvents();
        waitWhileHotKeyHeld();
        cutShort_ = false;
        X11ErrorTrap trap(display_);
        XkbDescHandle xkb(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
        if (!xkb) return false;
        forgetLostBindings(xkb.get());
        SetAside aside = setStateAside(xkb.get());
        desktopLedger().noteStateSetAside(aside.unlockedMods, aside.groupsSwitchable ? aside.group : -1);
        Layout layout = readLayout(xkb.get(), aside);
        bool ok = typeOn(layout, strokes, keepTyping);
        bringStateBack(aside);
        ok = trap.sync() && ok;
        desktopLedger().noteStateBack();
        scheduleRestore();
        drainEvents();
        return ok;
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
    struct Placement {
        KeyCode keycode = 0;
        bool shifted = false;
        bool borrowed = false;
        int group = 0;  // the layout group the key types the character in (any, for a borrowed keycode)
    };
    struct Borrowed {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        Clock::time_point lastUse;
    };
    // Where the characters are while one text is typed.
    struct Layout {
        std::unordered_map<KeySym, Placement> keys;  // on the keymap, the active group first
        std::vector<KeyCode> spare;                  // keycodes without symbols, not yet borrowed
        KeyCode shiftKeycode = 0;
        int activeGroup = 0;
    };

    std::optional<Rect> boundsLocked() {
        if (display_ == nullptr) return std::nullopt;
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth))
            return std::nullopt;
        return Rect{0, 0, static_cast<int>(width), static_cast<int>(height)};
    }

    // Every press leaves through here, noted first, so that the hot-key connection knows it for ours.
    void sendKey(unsigned keycode, bool down) {
        if (down) ownKeyLedger().notePress(keycode);
        desktopLedger().noteKey(keycode, down);
        XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    }

    bool keyAutoRepeats(unsigned keycode) {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return ((state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1) != 0;
    }

    void setAutoRepeat(unsigned keycode, bool on) {
        XKeyboardControl control{};
        control.key = static_cast<int>(keycode);
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        desktopLedger().noteAutoRepeatOff(keycode, !on);
        XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
    }

    static KeySym keysymOf(const TextStroke& stroke) {
        if (stroke.kind == TextStroke::Kind::Return) return XK_Return;
        if (stroke.kind == TextStroke::Kind::Tab) return XK_Tab;
        return keysymForCodePoint(stroke.codePoint);
    }

    // Someone else may have replaced the keymap (a layout switch loads a new one): a borrowed keycode that no
    // longer carries our character is not ours any more.
    void forgetLostBindings(XkbDescPtr xkb) {
        std::erase_if(borrowed_, [&](const Borrowed& borrowed) {
            return XkbKeyNumGroups(xkb, borrowed.keycode) == 0 ||
                   XkbKeySymEntry(xkb, borrowed.keycode, 0, 0) != borrowed.keysym;
        });
    }

    SetAside setStateAside(XkbDescPtr xkb) {
        SetAside aside;
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        // Num Lock changes only the keypad, which text never uses: it stays as it is.
        unsigned numLock = 0;
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode)
            if (XkbKeyNumGroups(xkb, keycode) > 0 && XkbKeySymEntry(xkb, keycode, 0, 0) == XK_Num_Lock)
                numLock |= xkb->map->modmap[keycode];
        char keys[32];
        XQueryKeymap(display_, keys);
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            if (!keyIsDown(keys, static_cast<unsigned>(keycode))) continue;
            // Locking keys (Caps Lock) would toggle their lock when let go: the lock itself is dealt with below.
            if ((xkb->map->modmap[keycode] & ~(LockMask | numLock)) == 0) continue;
            XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), False, CurrentTime);
            if (heldKeys_.count(static_cast<unsigned>(keycode)) != 0)
                aside.released.push_back(static_cast<KeyCode>(keycode));
        }
        aside.unlockedMods = state.locked_mods & ~numLock;
        if (aside.unlockedMods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, aside.unlockedMods, 0);
        aside.unlatchedMods = state.latched_mods;
        if (aside.unlatchedMods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, aside.unlatchedMods, 0);
        aside.unlatchedGroup = state.latched_group;
        if (aside.unlatchedGroup != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);

        XkbGetState(display_, XkbUseCoreKbd, &state);
        aside.group = state.group;
        aside.residualMods = state.mods;
        aside.groupsSwitchable = state.base_group == 0 && state.locked_group == state.group;
        // A key still down was held on another keyboard, which synthetic input cannot let go of; pressing it
        // again after the text would leave it stuck once the user lets go.
        XQueryKeymap(display_, keys);
        std::erase_if(aside.released, [&](KeyCode keycode) { return keyIsDown(keys, keycode); });
        return aside;
    }

    void bringStateBack(const SetAside& aside) {
        for (KeyCode keycode : aside.released) sendKey(keycode, true);
        if (aside.unlatchedGroup != 0) XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(aside.unlatchedGroup));
        if (aside.unlatchedMods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, aside.unlatchedMods, aside.unlatchedMods);
        if (aside.unlockedMods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, aside.unlockedMods, aside.unlockedMods);
    }

    // What each key types, as receivers will look it up (with the modifiers that stay in force), alone or with
    // Shift; the first key found for a character wins: the active group before the others (a us,ru desktop
    // switched to Russian still types Latin letters on their own keys), unshifted before shifted.
    Layout readLayout(XkbDescPtr xkb, const SetAside& aside) {
        Layout layout;
        std::set<KeyCode> borrowedKeycodes;
        for (const Borrowed& borrowed : borrowed_) borrowedKeycodes.insert(borrowed.keycode);
        std::vector<KeyCode> typing;
        // From the top down: real keyboards rarely send the highest keycodes.
        for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
            auto code = static_cast<KeyCode>(keycode);
            if (borrowedKeycodes.count(code)) continue;
            unsigned modmap = xkb->map->modmap[keycode];
            if (XkbKeyNumGroups(xkb, keycode) == 0) {
                if (modmap == 0) layout.spare.push_back(code);
            } else if (modmap != 0) {
                if ((modmap & ShiftMask) != 0) layout.shiftKeycode = code;
            } else {
                typing.push_back(code);
            }
        }
        std::reverse(typing.begin(), typing.end());
        int groups = 1;
        for (KeyCode keycode : typing) groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, keycode)));
        std::vector<int> order{aside.group};
        for (int group = 0; aside.groupsSwitchable && group < groups; ++group)
            if (group != aside.group) order.push_back(group);
        for (int group : order) {
            for (bool shifted : {false, true}) {
                if (shifted && layout.shiftKeycode == 0) break;
                unsigned mods = aside.residualMods | (shifted ? ShiftMask : 0u);
                for (KeyCode keycode : typing) {
                    unsigned consumed = 0;
                    KeySym keysym = NoSymbol;
                    if (!XkbTranslateKeyCode(xkb, keycode, XkbBuildCoreState(mods, group), &consumed, &keysym) ||
                        keysym == NoSymbol)
                        continue;
                    Placement place{keycode, shifted, false, group};
                    layout.keys.emplace(keysym, place);
                    // Layouts name most characters by their older keysyms (Cyrillic_ef, not U+0444).
                    if (char32_t codePoint = codePointForKeysym(keysym); codePoint != 0)
                        layout.keys.emplace(keysymForCodePoint(codePoint), place);
                }
            }
        }
        layout.activeGroup = aside.group;
        return layout;
    }

    Placement findPlacement(const Layout& layout, KeySym keysym) const {
        auto onKeymap = layout.keys.find(keysym);
        if (onKeymap != layout.keys.end()) return onKeymap->second;
        for (const Borrowed& borrowed : borrowed_)
            if (borrowed.keysym == keysym) return {borrowed.keycode, false, true};
        return {};
    }

    // A keycode for a character the keymap lacks: a spare one never borrowed, else the one used longest ago
    // that the current batch does not need, once it has kept its character long enough.
    Borrowed* freeSlot(Layout& layout, const std::set<KeyCode>& inBatch, Clock::time_point now) {
        if (!layout.spare.empty()) {
            KeyCode keycode = layout.spare.front();
            layout.spare.erase(layout.spare.begin());
            return &borrowed_.emplace_back(Borrowed{keycode, NoSymbol, {}});
        }
        Borrowed* slot = nullptr;
        for (Borrowed& candidate : borrowed_)
            if (!inBatch.count(candidate.keycode) && (slot == nullptr || candidate.lastUse < slot->lastUse))
                slot = &candidate;
        if (slot != nullptr && slot->lastUse + kMinBindingLife > now) return nullptr;
        return slot;
    }

    bool typeOn(Layout& layout, std::span<const TextStroke> strokes, const std::atomic<bool>& keepTyping) {
        bool ok = true;
        size_t next = 0;
        int group = layout.activeGroup;
        while (next < strokes.size()) {
            if (!keepTyping.load()) {
                cutShort_ = true;
                break;
            }
            // A batch: as many strokes as the borrowed keycodes can serve without rebinding one of them twice.
            std::vector<Placement> batch;
            std::set<KeyCode> borrowedInBatch;
            bool bound = false;
            Clock::time_point now = Clock::now();
            for (size_t i = next; i < strokes.size(); ++i) {
                KeySym keysym = keysymOf(strokes[i]);
                Placement place = findPlacement(layout, keysym);
                if (place.keycode == 0) {
                    Borrowed* slot = freeSlot(layout, borrowedInBatch, now);
                    if (slot == nullptr) break;
                    bind(*slot, keysym);
                    bound = true;
                    place = {slot->keycode, false, true};
                }
                if (place.borrowed) borrowedInBatch.insert(place.keycode);
                batch.push_back(place);
            }
            if (batch.empty()) {
                if (borrowed_.empty()) {  // no spare keycode at all for a character the keymap lacks
                    ok = false;
                    ++next;
                    continue;
                }
                if (!waitForOldestBinding(keepTyping)) cutShort_ = true;
                continue;
            }
            if (bound) {
                // Clients reread the keymap when told it changed; telling them all at once, before the
                // keystrokes, lets each do that once instead of racing a stream of changes.
                XSync(display_, False);
                std::this_thread::sleep_for(kBindSettle);
            }
            size_t sent = 0;
            for (const Placement& place : batch) {
                if (!keepTyping.load()) break;
                ++sent;
                // A key of another group: that group is locked for the keystroke, which the event's state
                // carries to the receiver; the active group comes back at the end of the text.
                if (!place.borrowed && place.group != group) {
                    group = place.group;
                    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group));
                }
                if (place.shifted) sendKey(layout.shiftKeycode, true);
                sendKey(place.keycode, true);
                sendKey(place.keycode, false);
                if (place.shifted) sendKey(layout.shiftKeycode, false);
            }
            XSync(display_, False);
            now = Clock::now();
            for (Borrowed& borrowed : borrowed_)
                if (borrowedInBatch.count(borrowed.keycode)) borrowed.lastUse = now;
            next += sent;
            if (sent < batch.size()) cutShort_ = true;
        }
        if (group != layout.activeGroup)
            XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(layout.activeGroup));
        return ok;
    }

    // False when a stop came first.
    bool waitForOldestBinding(const std::atomic<bool>& keepTyping) {
        Clock::time_point oldest = Clock::time_point::max();
        for (const Borrowed& borrowed : borrowed_) oldest = std::min(oldest, borrowed.lastUse);
        const Clock::time_point due = oldest + kMinBindingLife;
        while (Clock::now() < due) {
            if (!keepTyping.load()) return false;
            std::this_thread::sleep_until(std::min(due, Clock::now() + kStopPollSlice));
        }
        return keepTyping.load();
    }

    void bind(Borrowed& slot, KeySym keysym) {
        KeySym symbols[2] = {keysym, keysym};
        desktopLedger().noteBorrowed(slot.keycode, static_cast<uint32_t>(keysym));
        XChangeKeyboardMapping(display_, slot.keycode, 2, symbols, 1);
        slot.keysym = keysym;
    }

    void scheduleRestore() {
        if (borrowed_.empty()) {
            restoreDue_.reset();
            return;
        }
        Clock::time_point lastUse{};
        for (const Borrowed& borrowed : borrowed_) lastUse = std::max(lastUse, borrowed.lastUse);
        restoreDue_ = lastUse + (cutShort_ ? kStoppedRestoreSettle : kRestoreSettle);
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

    // Only keycodes that still carry our character go back to having none: a keymap loaded meanwhile keeps its
    // own symbols.
    void restoreKeymapNow() {
        restoreDue_.reset();
        if (borrowed_.empty()) return;
        int perKeycode = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), maxKeycode_ - minKeycode_ + 1,
                                          &perKeycode);
        for (const Borrowed& borrowed : borrowed_) {
            if (map == nullptr || perKeycode < 1 || map[(borrowed.keycode - minKeycode_) * perKeycode] != borrowed.keysym)
                continue;
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display_, borrowed.keycode, 1, &none, 1);
        }
        if (map != nullptr) XFree(map);
        borrowed_.clear();
        desktopLedger().noteAllReturned();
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

    void readModifierMap() {
        modifierOf_.fill(0);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i]; keycode != 0)
                    modifierOf_[keycode] |= 1u << modifier;
        XFreeModifiermap(map);
    }

    // Where a press of a hot key would meet an action of the X server while the macro holds its modifier keys
    // (and `pressing`, the modifier about to go down): a macro holding Ctrl+Alt turns the user's F6 into a
    // console switch, which the server takes before the hot key's grab could see it.
    std::vector<KeyPlace> serverActionsInTheWay(unsigned pressing = 0) {
        unsigned held = pressing;
        for (const auto& key : heldKeys_) held |= modifierOf_[key.first];
        if (held == 0) return {};
        const std::vector<std::pair<unsigned, unsigned>> hotKeys = ownKeyLedger().hotKeys();
        if (hotKeys.empty()) return {};
        XkbDescHandle xkb = readKeyActions(display_);
        XkbStateRec state{};
        if (!xkb || XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return {};
        std::vector<KeyPlace> places;
        for (auto [keycode, modifierMask] : hotKeys) {
            std::optional<KeyPlace> place =
                keyPlace(xkb.get(), keycode, modifierMask | held | state.locked_mods, state.group);
            if (place && serverActions_.inTheWay(display_, xkb.get(), *place)) places.push_back(*place);
        }
        return places;
    }

    // The server actions come off the hot keys while the macro's modifiers would set them off, and go back
    // once they are let go.
    void followHeldModifiers() {
        std::vector<KeyPlace> inTheWay = serverActionsInTheWay();
        serverActions_.takeOff(display_, inTheWay);
        serverActions_.putBack(display_, inTheWay);
    }

    // Hot keys hold the keyboard from their press to their release (see kHotKeyHoldLimit).
    void waitWhileHotKeyHeld() {
        std::vector<unsigned> down = ownKeyLedger().hotKeysDown();
        const Clock::time_point giveUp = Clock::now() + kHotKeyHoldLimit;
        while (!down.empty() && Clock::now() < giveUp) {
            char keys[32];
            XQueryKeymap(display_, keys);
            if (std::none_of(down.begin(), down.end(), [&](unsigned keycode) { return keyIsDown(keys, keycode); }))
                return;
            std::this_thread::sleep_for(kStopPollSlice);
            down = ownKeyLedger().hotKeysDown();
        }
    }

    const std::string displayName_;
    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::thread restorer_;
    bool stopping_ = false;
    std::optional<Clock::time_point> restoreDue_;
    Display* display_ = nullptr;
    int minKeycode_ = 8;
    int maxKeycode_ = 255;
    std::map<unsigned, bool> heldKeys_;  // keycode -> its auto-repeat was on before we pressed it
    std::set<unsigned> heldButtons_;
    std::vector<Borrowed> borrowed_;
    bool cutShort_ = false;  // the last text ended at a stop
    std::array<unsigned, 256> modifierOf_{};  // X modifier bits of each keycode
    ServerActionLift serverActions_;
};

}  // namespace

std::unique_ptr<InputInjector> makeX11InputInjector(std::string displayName) {
    return std::make_unique<X11InputInjector>(std::move(displayName));
}

}  // namespace vel::platform
