#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/hotkey_system.h"
#include "platform/x11_input/own_key_ledger.h"
#include "platform/system/platform_error.h"
#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/x11_input_math.h"
#include "platform/x11_input/x11_hotkey_close.h"
#include "platform/x11_input/x11_key_grabs.h"
#include "platform/x11_input/x11_hotkey_client.h"
#include "platform/x11_input/x11_keyboard_hold.h"
#include "platform/x11_input/x11_modifier_map.h"
#include "platform/x11_input/x11_own_keys.h"
#include "platform/x11_input/x11_server_actions.h"
#include "platform/x11_input/x11_terminal_stop.h"

namespace vel::platform {

namespace {

class X11HotkeySystem final : public HotkeySystem {
public:
    explicit X11HotkeySystem(std::string displayName) : displayName_(std::move(displayName)) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) wakeError_ = errnoMessage("eventfd", errno);
    }

    ~X11HotkeySystem() override {
        X11HotkeySystem::close();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    bool open(std::string& error) override {
        if (display_ != nullptr) return true;
        if (wakeFd_ < 0) {
            error = wakeError_;
            return false;
        }
        prepareXlib();
        display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
        if (display_ == nullptr) {
            error = "XOpenDisplay: cannot open the X display";
            return false;
        }
        root_ = DefaultRootWindow(display_);
        // Held grabbed keys then repeat as presses only, which tells a repeat from a new press.
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(display_, True, &detectable);
        readModifierMasks();
        int opcode = 0, eventBase = 0, errorBase = 0;
        if (XQueryExtension(display_, "XInputExtension", &opcode, &eventBase, &errorBase)) {
            // Raw events reach every client despite grabs only from XInput 2.1 on.
            int major = 2, minor = 1;
            if (XIQueryVersion(display_, &major, &minor) == Success && (major > 2 || minor >= 1)) {
                xiOpcode_ = opcode;
                findSyntheticKeyboards();
            }
        }
        grabs_.emplace(display_, root_);
        hold_.emplace(display_, root_, [this](unsigned keycode) {
            return keycodeModifiers_[keycode] == 0 && !watches(keycode);
        });
        thread_ = static_cast<int>(gettid());
        desktopLedger().noteHotkeysAlive(thread_);
        nameHotkeyConnection(display_, root_);
        terminalStop_.take();
        return true;
    }

    void close() override {
        if (display_ == nullptr) return;
        settleHotkeysBeforeClose(display_, *grabs_, *hold_, [this](unsigned keycode) { return watches(keycode); });
        const bool stopPending = terminalStop_.giveBack();
        desktopLedger().noteHotkeyClient(0);
        XCloseDisplay(display_);  // the server drops our grabs and selections with the connection
        display_ = nullptr;
        if (stopPending) raise(SIGSTOP);
        for (const auto& grant : grants_)
            ownKeyLedger().watch(xKeycodeFromEvdev(grant.first.first), grant.second.watchedMask, false);
        grants_.clear();
        grabs_.reset();
        ownKeyLedger().setHookedKeys({});
        hold_->forget();
        hold_.reset();
        syntheticDevices_.clear();
        xiOpcode_ = 0;
    }

    GrabResult grab(uint16_t evdevCode, uint8_t modifiers) override {
        if (display_ == nullptr) return GrabResult::Refused;
        unsigned keycode = xKeycodeFromEvdev(evdevCode);
        std::pair<uint16_t, uint8_t> key{evdevCode, modifiers};
        if (grants_.count(key)) return GrabResult::Granted;
        const unsigned mask = modifierMask(modifiers);
        std::vector<unsigned> granted = withLocks(mask);
        if (serverTakes(keycode, granted)) return GrabResult::ServerAction;
        if (!grabs_->take(keycode, granted)) return GrabResult::Refused;
        // The same key with modifiers added: while the macro holds one of them, the user's press of the key
        // arrives with it. The service tells such a press from the user's own combination; a combination
        // another client holds is simply left to it.
        for (unsigned extra : extraMasks(mask)) {
            std::vector<unsigned> combinations = withLocks(mask | extra);
            if (grabs_->take(keycode, combinations)) granted.insert(granted.end(), combinations.begin(), combinations.end());
        }
        grants_.emplace(key, Grant{std::move(granted), mask});
        ownKeyLedger().watch(keycode, mask, true);
        return GrabResult::Granted;
    }

    void ungrab(uint16_t evdevCode, uint8_t modifiers) override {
        if (display_ == nullptr) return;
        auto grant = grants_.find({evdevCode, modifiers});
        if (grant == grants_.end()) return;
        unsigned keycode = xKeycodeFromEvdev(evdevCode);
        grabs_->give(keycode, grant->second.masks);
        ownKeyLedger().watch(keycode, grant->second.watchedMask, false);
        grants_.erase(grant);
        // A press of the key that took the keyboard keeps it until its release, which still comes here.
    }

    uint16_t letterKey(char letter) override {
        if (display_ == nullptr || letter < 'a' || letter > 'z') return 0;
        XkbStateRec state{};
        const unsigned group = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        const KeySym lower = XK_a + static_cast<KeySym>(letter - 'a');
        const KeySym upper = XK_A + static_cast<KeySym>(letter - 'a');
        int lowest = 0, highest = 0;
        XDisplayKeycodes(display_, &lowest, &highest);
        // The lowest keycode first: the keyboard's own keys come before the spare ones that typing borrows.
        for (int keycode = lowest; keycode <= highest; ++keycode) {
            for (unsigned level = 0; level < 2; ++level) {
                const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), group, level);
                if (keysym == lower || keysym == upper) return evdevFromXKeycode(static_cast<unsigned>(keycode));
            }
        }
        return 0;
    }

    bool watchRawKeys() override { return selectRawKeys(true); }
    void stopRawKeys() override { selectRawKeys(false); }

    void hookedKeys(const std::vector<std::pair<uint16_t, uint8_t>>& keys) override {
        std::vector<std::pair<unsigned, unsigned>> hooked;
        for (auto [evdevCode, modifiers] : keys) hooked.emplace_back(xKeycodeFromEvdev(evdevCode), modifierMask(modifiers));
        ownKeyLedger().setHookedKeys(std::move(hooked));
    }

    void wait(std::vector<HotkeyKeyPress>& presses, const HotkeyClaim& claim) override {
        if (display_ != nullptr && XPending(display_) == 0) {
            pollfd fds[3] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}, {terminalStop_.fd(), POLLIN, 0}};
            const int deadline = hold_->msUntilDeadline();
            const int timeout = deadline < 0 ? kAliveEveryMs : std::min(deadline, kAliveEveryMs);
            poll(fds, terminalStop_.taken() ? 3 : 2, timeout);  // EINTR just means another round
        } else if (display_ == nullptr) {
            pollfd fd{wakeFd_, POLLIN, 0};
            poll(&fd, 1, -1);
        }
        if (display_ != nullptr) desktopLedger().noteHotkeysAlive(thread_);
        uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) < 0) {
            // EAGAIN: the wake-up was not for us, X events were.
        }
        handlePendingEvents(presses, claim);
        if (display_ != nullptr && hold_->msUntilDeadline() == 0) hold_->endAtDeadline();
        if (display_ != nullptr && terminalStop_.arrived())
            loseGrants(TerminalStop::stopHere(*grabs_, *hold_, [&] { handlePendingEvents(presses, claim); }));
    }

    std::vector<std::pair<uint16_t, uint8_t>> takeLostGrabs() override { return std::exchange(lost_, {}); }

    void wake() override {
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0) {
            // EAGAIN: the counter is full, so the thread is awake anyway.
        }
    }

private:
    // The guardian judges from these signs of life whether this thread can answer a press (it never judges from
    // the desktop): a thread that goes quiet for a second counts as hung.
    static constexpr int kAliveEveryMs = 250;

    struct Grant {
        std::vector<unsigned> masks;  // what grab() took
        unsigned watchedMask = 0;     // the binding's own modifiers, as the ledger knows the key
    };

    // Combinations another client took while ours were given back: a binding that lost one of its own
    // combinations is lost as a whole (takeLostGrabs); one that lost only a combination with modifiers added
    // keeps the rest, as when it was first granted.
    void loseGrants(const std::set<std::pair<unsigned, unsigned>>& refused) {
        if (refused.empty()) return;
        for (auto grant = grants_.begin(); grant != grants_.end();) {
            const unsigned keycode = xKeycodeFromEvdev(grant->first.first);
            const std::vector<unsigned> own = withLocks(grant->second.watchedMask);
            std::vector<unsigned>& masks = grant->second.masks;
            const auto taken = [&](unsigned mask) { return refused.count({keycode, mask}) != 0; };
            if (std::none_of(own.begin(), own.end(), taken)) {
                std::erase_if(masks, taken);
                ++grant;
                continue;
            }
            grabs_->give(keycode, masks);
            ownKeyLedger().watch(keycode, grant->second.watchedMask, false);
            lost_.push_back(grant->first);
            grant = grants_.erase(grant);
        }
    }

    bool serverTakes(unsigned keycode, const std::vector<unsigned>& masks) {
        XkbDescHandle xkb = readKeyActions(display_);
        if (!xkb) return false;
        const int group = activeGroup(display_);
        return std::any_of(masks.begin(), masks.end(), [&](unsigned mask) {
            std::optional<KeyPlace> place = keyPlace(xkb.get(), keycode, mask, group);
            return place && hasServerAction(xkb.get(), *place);
        });
    }

    bool watches(unsigned keycode) const {
        return std::any_of(grants_.begin(), grants_.end(),
                           [&](const auto& grant) { return xKeycodeFromEvdev(grant.first.first) == keycode; });
    }

    void handlePendingEvents(std::vector<HotkeyKeyPress>& presses, const HotkeyClaim& claim) {
        if (display_ == nullptr) return;
        std::optional<Time> lastPress;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress) lastPress = event.xkey.time;
            handleEvent(event, presses, claim);
        }
        XFlush(display_);  // the answers to grabbed presses
        if (lastPress) desktopLedger().noteHotkeyAnswered(*lastPress);  // for the guardian
    }

    // A grab matches the exact modifier state, so a key is grabbed once per lock-key combination.
    std::vector<unsigned> withLocks(unsigned mask) const {
        if (masks_.numLock == 0 || masks_.numLock == LockMask) return {mask, mask | LockMask};
        return {mask, mask | LockMask, mask | masks_.numLock, mask | LockMask | masks_.numLock};
    }

    // The X modifiers that this program's own injected keys hold down, or held a moment ago: a press carries
    // the state of when the server made it, and the hot-key connection reads it later.
    unsigned ownModifierMask() const {
        unsigned mask = 0;
        for (unsigned keycode : ownKeyLedger().heldRecently())
            if (keycode < keycodeModifiers_.size()) mask |= keycodeModifiers_[keycode];
        return mask;
    }

    // A press with the modifiers of `state`. A modifier beyond Ctrl, Alt, Shift, Win and the locks (the third
    // level's, AltGr on many layouts) is part of no hot key: held by this program's own input it is passed
    // over, held by the user it makes the press another combination.
    HotkeyKeyPress pressOf(unsigned keycode, unsigned state, HotkeyKeyPress::Source source, bool own) const {
        const unsigned ownMask = ownModifierMask();
        HotkeyKeyPress press{evdevFromXKeycode(keycode), modifiersFromState(state), source,
                             modifiersFromState(ownMask), own};
        press.foreignModifier = (state & foreignMask() & ~ownMask) != 0;
        return press;
    }

    // The modifiers that make a press of a hot key another combination: the third level's, and any modifier
    // bit that no hot key names (a Hyper key, say), since a key is grabbed with every combination at once.
    unsigned foreignMask() const {
        constexpr unsigned kAllModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                              Mod4Mask | Mod5Mask;
        const unsigned named = ShiftMask | LockMask | ControlMask | masks_.alt | masks_.win | masks_.numLock;
        return masks_.level3 | (kAllModifierBits & ~named);
    }

    // Modifiers a press of a hot key may carry beyond the binding's own (`mask`) while this program's input
    // holds them: every combination of the others, the third level's included.
    std::vector<unsigned> extraMasks(unsigned mask) const {
        std::vector<unsigned> bits;
        for (unsigned bit : {static_cast<unsigned>(ControlMask), masks_.alt, static_cast<unsigned>(ShiftMask), masks_.win,
                             masks_.level3})
            if (bit != 0 && (bit & mask) == 0 && std::find(bits.begin(), bits.end(), bit) == bits.end())
                bits.push_back(bit);
        std::vector<unsigned> extras;
        for (unsigned subset = 1; subset < (1u << bits.size()); ++subset) {
            unsigned extra = 0;
            for (size_t i = 0; i < bits.size(); ++i)
                if ((subset >> i) & 1) extra |= bits[i];
            extras.push_back(extra);
        }
        return extras;
    }

    void readModifierMasks() {
        keycodeModifiers_ = readKeycodeModifiers(display_);
        masks_ = modifierMasks(display_, keycodeModifiers_);
    }

    unsigned modifierMask(uint8_t modifiers) const {
        unsigned mask = 0;
        if (modifiers & kModifierCtrl) mask |= ControlMask;
        if (modifiers & kModifierAlt) mask |= masks_.alt;
        if (modifiers & kModifierShift) mask |= ShiftMask;
        if (modifiers & kModifierWin) mask |= masks_.win;
        return mask;
    }

    uint8_t modifiersFromState(unsigned state) const {
        uint8_t modifiers = 0;
        if (state & ControlMask) modifiers |= kModifierCtrl;
        if (state & masks_.alt) modifiers |= kModifierAlt;
        if (state & ShiftMask) modifiers |= kModifierShift;
        if (state & masks_.win) modifiers |= kModifierWin;
        return modifiers;
    }

    unsigned stateHeldNow() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned state = 0;
        XQueryPointer(display_, root_, &root, &child, &rootX, &rootY, &winX, &winY, &state);
        return state;
    }

    // Our own injected input arrives from the XTest devices; the fallback must not react to it.
    void findSyntheticKeyboards() {
        syntheticDevices_.clear();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        if (devices == nullptr) return;
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && devices[i].name != nullptr &&
                std::strstr(devices[i].name, "XTEST") != nullptr)
                syntheticDevices_.insert(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
    }

    bool selectRawKeys(bool on) {
        if (display_ == nullptr || xiOpcode_ == 0) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{};
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof bits;
        mask.mask = bits;
        X11ErrorTrap trap(display_);
        XISelectEvents(display_, root_, &mask, 1);
        if (on) {
            // Hierarchy changes come for every device, so they are selected for all devices.
            unsigned char allBits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(allBits, XI_HierarchyChanged);
            XIEventMask all{XIAllDevices, sizeof allBits, allBits};
            XISelectEvents(display_, root_, &all, 1);
        }
        return trap.sync();
    }

    void handleEvent(XEvent& event, std::vector<HotkeyKeyPress>& presses, const HotkeyClaim& claim) {
        switch (event.type) {
            case KeyPress: {
                unsigned keycode = event.xkey.keycode;
                if (hold_->fromBeforeTheEnd(event.xkey, watches(keycode))) {
                    hold_->handOnLate(event.xkey);
                    return;
                }
                HotkeyKeyPress press = pressOf(keycode, event.xkey.state, HotkeyKeyPress::Source::Grab,
                                               ownKeyLedger().claimPress(keycode));
                // Detectable auto-repeat sends presses only: a press of a key already down is a repeat.
                bool repeat = hold_->holdsKey(keycode);
                bool hit = !repeat && claim(press);
                if (hit) {
                    // Until its release the X server sends every key event to this connection.
                    presses.push_back(press);
                    hold_->begin(keycode, event.xkey.time);
                    hold_->goOn();
                    return;
                }
                hold_->passOn(event.xkey, repeat);
                return;
            }
            case KeyRelease: {
                if (hold_->fromBeforeTheEnd(event.xkey, watches(event.xkey.keycode))) {
                    hold_->handOnLate(event.xkey);
                    return;
                }
                const bool held = hold_->holding();
                hold_->noteKey(event.xkey);
                if (held) hold_->goOn();
                return;
            }
            case ClientMessage:
                if (const std::optional<uint64_t> sent = ownKeysSentNote(event.xclient)) hold_->noteOwnKeysIn(*sent);
                return;
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingModifier) readModifierMasks();
                return;
            case GenericEvent:
                break;
            default:
                return;
        }
        if (event.xcookie.extension != xiOpcode_ || !XGetEventData(display_, &event.xcookie)) return;
        if (event.xcookie.evtype == XI_RawKeyPress) {
            auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
            if (syntheticDevices_.count(raw->sourceid) == 0) {
                HotkeyKeyPress press = pressOf(static_cast<unsigned>(raw->detail), stateHeldNow(),
                                               HotkeyKeyPress::Source::Raw, false);
                if (claim(press)) presses.push_back(press);
            }
        } else if (event.xcookie.evtype == XI_HierarchyChanged) {
            findSyntheticKeyboards();
        }
        XFreeEventData(display_, &event.xcookie);
    }

    const std::string displayName_;
    int thread_ = 0;  // the thread that opened the connection and waits on it
    int wakeFd_ = -1;
    TerminalStop terminalStop_;
    std::string wakeError_;
    Display* display_ = nullptr;
    Window root_ = 0;
    int xiOpcode_ = 0;
    ModifierMasks masks_;
    KeycodeModifiers keycodeModifiers_{};
    std::set<int> syntheticDevices_;
    std::optional<KeyboardHold> hold_;  // while the connection is open
    std::map<std::pair<uint16_t, uint8_t>, Grant> grants_;  // per binding
    std::vector<std::pair<uint16_t, uint8_t>> lost_;          // for takeLostGrabs()
    std::optional<KeyGrabs> grabs_;                          // while the connection is open
};

}  // namespace

std::unique_ptr<HotkeySystem> makeX11HotkeySystem(std::string displayName) {
    return std::make_unique<X11HotkeySystem>(std::move(displayName));
}

}  // namespace vel::platform
