#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/input_injector.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_input_math.h"

namespace vel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A receiver translates a keystroke with the keymap of the moment it reads the event, so a borrowed keycode
// keeps its character this long after its last use before it is rebound or put back.
constexpr auto kKeymapSettle = std::chrono::milliseconds(50);
constexpr size_t kMaxBorrowedKeycodes = 16;
// Time for clients to take in new keymap entries before the keystrokes that use them arrive.
constexpr auto kBindSettle = std::chrono::milliseconds(10);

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
        findSpareKeycodes();
        return true;
    }

    void disconnect() override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return;
        {
            X11ErrorTrap trap(display_);
            // The server keeps XTest keys down after the client is gone: never leave one behind.
            for (auto [keycode, repeated] : heldKeys_) {
                XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
                if (repeated) setAutoRepeat(keycode, true);
            }
            heldKeys_.clear();
            for (unsigned button : heldButtons_) XTestFakeButtonEvent(display_, button, False, CurrentTime);
            heldButtons_.clear();
            restoreKeymapLocked();
            trap.sync();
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
        X11ErrorTrap trap(display_);
        auto held = heldKeys_.find(keycode);
        if (down) {
            if (held != heldKeys_.end()) {
                // The server drops a second press of a key that is down and does not auto-repeat; an
                // auto-repeat reaches X clients as a release and a press, so that is what we send.
                XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
                XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
                return trap.sync();
            }
            // The server would repeat a held key by itself; repeats are the key repeater's job, so the
            // key's own auto-repeat is off while we hold it.
            bool repeated = keyAutoRepeats(keycode);
            if (repeated) setAutoRepeat(keycode, false);
            XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
            if (!trap.sync()) {
                if (repeated) setAutoRepeat(keycode, true);
                return false;
            }
            heldKeys_.emplace(keycode, repeated);
            return true;
        }
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        if (held != heldKeys_.end()) {
            if (held->second) setAutoRepeat(keycode, true);
            heldKeys_.erase(held);
        }
        return trap.sync();
    }

    bool buttonEvent(unsigned button, bool down) override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr || button == 0) return false;
        X11ErrorTrap trap(display_);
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

    bool typeStrokes(std::span<const TextStroke> strokes) override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return false;
        drainEvents();
        bool ok = true;
        X11ErrorTrap trap(display_);
        size_t next = 0;
        while (next < strokes.size()) {
            // A batch: as many strokes as the spare keycodes can serve without rebinding one of them twice.
            std::vector<Placement> batch;
            std::set<KeyCode> borrowedInBatch;
            bool bound = false;
            for (size_t i = next; i < strokes.size(); ++i) {
                KeySym keysym = keysymOf(strokes[i]);
                Placement place = findPlacement(keysym);
                if (place.keycode == 0) {
                    Borrowed* slot = freeSlot(borrowedInBatch);
                    if (slot == nullptr) break;
                    bind(*slot, keysym);
                    bound = true;
                    place = {slot->keycode, false, true};
                }
                if (place.borrowed) borrowedInBatch.insert(place.keycode);
                batch.push_back(place);
            }
            if (batch.empty()) {  // no spare keycode at all for a character the keymap lacks
                ok = false;
                ++next;
                continue;
            }
            if (bound) {
                // Clients reread the keymap when told it changed; telling them all at once, before the
                // keystrokes, lets each do that once instead of racing a stream of changes.
                XSync(display_, False);
                std::this_thread::sleep_for(kBindSettle);
            }
            for (const Placement& place : batch) {
                if (place.shifted && shiftKeycode_ != 0) XTestFakeKeyEvent(display_, shiftKeycode_, True, CurrentTime);
                XTestFakeKeyEvent(display_, place.keycode, True, CurrentTime);
                XTestFakeKeyEvent(display_, place.keycode, False, CurrentTime);
                if (place.shifted && shiftKeycode_ != 0) XTestFakeKeyEvent(display_, shiftKeycode_, False, CurrentTime);
            }
            XSync(display_, False);
            Clock::time_point now = Clock::now();
            for (Borrowed& borrowed : borrowed_)
                if (borrowedInBatch.count(borrowed.keycode)) borrowed.lastUse = now;
            next += batch.size();
        }
        ok = trap.sync() && ok;
        drainEvents();
        return ok;
    }

    void restoreKeymap() override {
        std::lock_guard lock(mutex_);
        if (display_ == nullptr) return;
        X11ErrorTrap trap(display_);
        restoreKeymapLocked();
        trap.sync();
        drainEvents();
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
    };
    struct Borrowed {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        Clock::time_point lastUse;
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

    bool keyAutoRepeats(unsigned keycode) {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return ((state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1) != 0;
    }

    void setAutoRepeat(unsigned keycode, bool on) {
        XKeyboardControl control{};
        control.key = static_cast<int>(keycode);
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
    }

    // Keycodes without any symbol, from the top down: real keyboards rarely send those.
    void findSpareKeycodes() {
        spareKeycodes_.clear();
        int perKeycode = 0;
        int count = maxKeycode_ - minKeycode_ + 1;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), count, &perKeycode);
        if (map != nullptr) {
            for (int keycode = maxKeycode_; keycode >= minKeycode_ && spareKeycodes_.size() < kMaxBorrowedKeycodes;
                 --keycode) {
                bool empty = true;
                for (int i = 0; i < perKeycode; ++i)
                    if (map[(keycode - minKeycode_) * perKeycode + i] != NoSymbol) empty = false;
                if (empty) spareKeycodes_.push_back(static_cast<KeyCode>(keycode));
            }
            XFree(map);
        }
        shiftKeycode_ = XKeysymToKeycode(display_, XK_Shift_L);
    }

    static KeySym keysymOf(const TextStroke& stroke) {
        if (stroke.kind == TextStroke::Kind::Return) return XK_Return;
        if (stroke.kind == TextStroke::Kind::Tab) return XK_Tab;
        return keysymForCodePoint(stroke.codePoint);
    }

    // Where a keysym already is: on a borrowed keycode, or on the keymap at the first or shifted level.
    Placement findPlacement(KeySym keysym) {
        for (const Borrowed& borrowed : borrowed_)
            if (borrowed.keysym == keysym) return {borrowed.keycode, false, true};
        KeyCode keycode = XKeysymToKeycode(display_, keysym);
        if (keycode != 0) {
            if (XkbKeycodeToKeysym(display_, keycode, 0, 0) == keysym) return {keycode, false, false};
            if (XkbKeycodeToKeysym(display_, keycode, 0, 1) == keysym) return {keycode, true, false};
        }
        return {};
    }

    // A spare keycode for a character the keymap lacks: an unused one, else the one used longest ago that
    // the current batch does not need.
    Borrowed* freeSlot(const std::set<KeyCode>& inBatch) {
        if (borrowed_.size() < spareKeycodes_.size())
            return &borrowed_.emplace_back(Borrowed{spareKeycodes_[borrowed_.size()], NoSymbol, {}});
        Borrowed* slot = nullptr;
        for (Borrowed& candidate : borrowed_)
            if (!inBatch.count(candidate.keycode) && (slot == nullptr || candidate.lastUse < slot->lastUse))
                slot = &candidate;
        return slot;
    }

    void bind(Borrowed& slot, KeySym keysym) {
        if (slot.keysym != NoSymbol) {
            XSync(display_, False);
            std::this_thread::sleep_until(slot.lastUse + kKeymapSettle);
        }
        KeySym symbols[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, slot.keycode, 2, symbols, 1);
        slot.keysym = keysym;
    }

    void restoreKeymapLocked() {
        if (borrowed_.empty()) return;
        Clock::time_point lastUse{};
        for (const Borrowed& borrowed : borrowed_) lastUse = std::max(lastUse, borrowed.lastUse);
        XSync(display_, False);
        std::this_thread::sleep_until(lastUse + kKeymapSettle);
        for (const Borrowed& borrowed : borrowed_) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display_, borrowed.keycode, 1, &none, 1);
        }
        borrowed_.clear();
    }

    // Nobody reads this connection's events, but every keymap change still sends one; keep Xlib's copy of
    // the keymap current and the queue empty.
    void drainEvents() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    const std::string displayName_;
    mutable std::mutex mutex_;
    Display* display_ = nullptr;
    int minKeycode_ = 8;
    int maxKeycode_ = 255;
    KeyCode shiftKeycode_ = 0;
    std::map<unsigned, bool> heldKeys_;  // keycode -> its auto-repeat was on before we pressed it
    std::set<unsigned> heldButtons_;
    std::vector<KeyCode> spareKeycodes_;
    std::vector<Borrowed> borrowed_;
};

}  // namespace

std::unique_ptr<InputInjector> makeX11InputInjector(std::string displayName) {
    return std::make_unique<X11InputInjector>(std::move(displayName));
}

}  // namespace vel::platform
