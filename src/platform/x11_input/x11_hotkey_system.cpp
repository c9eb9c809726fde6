#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include "platform/x11_input/x11_hotkey_client.h"
#include "platform/x11_input/x11_keyboard_hold.h"
#include "platform/x11_input/x11_server_actions.h"

namespace vel::platform {

namespace {

// A process stopped with its grabs in place freezes the keyboard of the whole desktop at the next press of one
// of its hot keys, until it is continued: the user could not even type "fg". So the connection that holds the
// grabs takes a stop from the terminal (SIGTSTP) itself: it gives the keys back, stops, and takes them again
// once continued. The handler only tells that connection's thread, through this eventfd (-1: none open).
std::atomic<int> jobStopFd{-1};

using Clock = std::chrono::steady_clock;

// How long the hot keys stay taken at the close after a hot key's press.
constexpr std::chrono::milliseconds kRepressGrace{250};

struct sigaction previousJobStop {};

void onJobStop(int) {
    const int fd = jobStopFd.load();
    if (fd < 0) {
        raise(SIGSTOP);  // no grabs to give back
        return;
    }
    const int savedErrno = errno;
    uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // EAGAIN: a stop is pending already.
    }
    errno = savedErrno;
}

class X11HotkeySystem final : public HotkeySystem {
public:
    explicit X11HotkeySystem(std::string displayName) : displayName_(std::move(displayName)) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) wakeError_ = errnoMessage("eventfd", errno);
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~X11HotkeySystem() override {
        X11HotkeySystem::close();
        if (wakeFd_ >= 0) ::close(wakeFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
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
        hold_.emplace(display_, root_, [this](unsigned keycode) {
            return keycodeModifiers_[keycode] == 0 && !watches(keycode);
        });
        nameHotKeyConnection(display_, root_);
        takeJobStops();
        return true;
    }

    void close() override {
        if (display_ == nullptr) return;
        holdTheKeysAfterAPress();
        takeLastPresses();
        awaitHotKeyReleases();
        const bool stopPending = giveJobStopsBack();
        desktopLedger().noteHotKeyClient(0);
        XCloseDisplay(display_);  // the server drops our grabs and selections with the connection
        display_ = nullptr;
        if (stopPending) raise(SIGSTOP);
        for (const auto& grant : grants_)
            ownKeyLedger().watch(xKeycodeFromEvdev(grant.first.first), grant.second.watchedMask, false);
        grants_.clear();
        comboGrabs_.clear();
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
        if (!grabCombinations(keycode, granted)) return GrabResult::Refused;
        // The same key with modifiers added: while the macro holds one of them, the user's press of the key
        // arrives with it. The service tells such a press from the user's own combination; a combination
        // another client holds is simply left to it.
        for (unsigned extra : extraMasks(mask)) {
            std::vector<unsigned> combinations = withLocks(mask | extra);
            if (grabCombinations(keycode, combinations)) granted.insert(granted.end(), combinations.begin(), combinations.end());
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
        X11ErrorTrap trap(display_);
        for (unsigned mask : grant->second.masks) {
            auto held = comboGrabs_.find({keycode, mask});
            if (held == comboGrabs_.end() || --held->second > 0) continue;
            comboGrabs_.erase(held);
            XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
        }
        trap.sync();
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
            pollfd fds[3] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            poll(fds, ownsJobStops_ ? 3 : 2, hold_->msUntilDeadline());  // EINTR just means another round
        } else if (display_ == nullptr) {
            pollfd fd{wakeFd_, POLLIN, 0};
            poll(&fd, 1, -1);
        }
        uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) < 0) {
            // EAGAIN: the wake-up was not for us, X events were.
        }
        handlePendingEvents(presses, claim);
        if (display_ != nullptr && hold_->msUntilDeadline() == 0) hold_->endAtDeadline();
        if (display_ != nullptr && ownsJobStops_ && read(stopFd_, &count, sizeof count) > 0)
            stopForJobControl(presses, claim);
    }

    void wake() override {
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0) {
            // EAGAIN: the counter is full, so the thread is awake anyway.
        }
    }

private:
    struct Grant {
        std::vector<unsigned> masks;  // what grab() took
        unsigned watchedMask = 0;     // the binding's own modifiers, as the ledger knows the key
    };

    bool serverTakes(unsigned keycode, const std::vector<unsigned>& masks) {
        XkbDescHandle xkb = readKeyActions(display_);
        if (!xkb) return false;
        const int group = activeGroup(display_);
        return std::any_of(masks.begin(), masks.end(), [&](unsigned mask) {
            std::optional<KeyPlace> place = keyPlace(xkb.get(), keycode, mask, group);
            return place && hasServerAction(xkb.get(), *place);
        });
    }

    // A hot key pressed when the connection closes still has its release to come, and the X server would send
    // that release to the focused window, which never saw the press: the close waits for it, up to the hold's
    // limit.
    void awaitHotKeyReleases() {
        XFlush(display_);
        while (hold_->holding()) {
            while (hold_->holding() && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress || event.type == KeyRelease) {
                    hold_->noteKey(event.xkey);
                    hold_->goOn();
                } else if (event.type == GenericEvent && XGetEventData(display_, &event.xcookie)) {
                    XFreeEventData(display_, &event.xcookie);
                }
            }
            const int left = hold_->msUntilDeadline();
            if (!hold_->holding()) return;
            if (left == 0) {
                hold_->endAtDeadline();
                return;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, left);
        }
    }

    // A user who pressed a hot key often presses it again at once (a stop that seems slow to come): a press
    // just after the keys were given back would reach the focused window. So for a moment after a hot key's
    // last press the keys stay taken, and every press of them is held like the ones before.
    void holdTheKeysAfterAPress() {
        const Clock::time_point closing = Clock::now();
        for (;;) {
            const Clock::time_point until = std::min(hold_->lastPress(), closing) + kRepressGrace;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                takeAtClose(event);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    // A hot key pressed as the connection closes has set its grab off and waits for our answer; closing would
    // hand that press to the focused window. The keys are given back first, and a press that came before is
    // held like any other, so that its release does not reach the window either.
    void takeLastPresses() {
        {
            X11ErrorTrap trap(display_);
            for (const auto& held : comboGrabs_)
                XUngrabKey(display_, static_cast<int>(held.first.first), held.first.second, root_);
            trap.sync();
        }
        comboGrabs_.clear();
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            takeAtClose(event);
        }
    }

    // Once the connection is closing the run is over, so every press that took a grab of ours is a hot key's.
    void takeAtClose(XEvent& event) {
        if (event.type == KeyPress && !hold_->holdsKey(event.xkey.keycode) && !event.xkey.send_event &&
            !hold_->fromBeforeTheEnd(event.xkey.serial) && watches(event.xkey.keycode)) {
            hold_->begin(event.xkey.keycode, event.xkey.time);
            hold_->goOn();
        } else if (event.type == KeyPress || event.type == KeyRelease) {
            const bool held = hold_->holding();
            hold_->noteKey(event.xkey);
            if (held) hold_->goOn();
        } else if (event.type == GenericEvent && XGetEventData(display_, &event.xcookie)) {
            XFreeEventData(display_, &event.xcookie);
        }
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
        if (lastPress) desktopLedger().noteHotKeyAnswered(*lastPress);  // for the guardian
    }

    // One connection of the process serves the terminal's stop; one that ignored it goes on ignoring it.
    void takeJobStops() {
        if (stopFd_ < 0) return;
        int none = -1;
        if (!jobStopFd.compare_exchange_strong(none, stopFd_)) return;
        uint64_t count = 0;
        if (read(stopFd_, &count, sizeof count) < 0) {
            // EAGAIN: no stop left over from an earlier connection, as it should be.
        }
        struct sigaction action {};
        action.sa_handler = onJobStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(SIGTSTP, &action, &previousJobStop) != 0 || previousJobStop.sa_handler == SIG_IGN) {
            sigaction(SIGTSTP, &previousJobStop, nullptr);
            jobStopFd.store(-1);
            return;
        }
        ownsJobStops_ = true;
    }

    // True when a stop arrived that the thread has not served yet.
    bool giveJobStopsBack() {
        if (!ownsJobStops_) return false;
        sigaction(SIGTSTP, &previousJobStop, nullptr);
        jobStopFd.store(-1);
        ownsJobStops_ = false;
        uint64_t count = 0;
        return read(stopFd_, &count, sizeof count) > 0;
    }

    void stopForJobControl(std::vector<HotkeyKeyPress>& presses, const HotkeyClaim& claim) {
        {
            X11ErrorTrap trap(display_);
            for (const auto& held : comboGrabs_)
                XUngrabKey(display_, static_cast<int>(held.first.first), held.first.second, root_);
            trap.sync();
        }
        // A press that took a grab before the grabs went is answered before the stop.
        handlePendingEvents(presses, claim);
        // A stopped process that held the keyboard would leave the desktop without one.
        hold_->endNow();
        raise(SIGSTOP);
        // Continued. A combination another client took in the meantime stays with it.
        X11ErrorTrap trap(display_);
        for (const auto& held : comboGrabs_)
            XGrabKey(display_, static_cast<int>(held.first.first), held.first.second, root_, False, GrabModeAsync,
                     GrabModeSync);
        trap.sync();
    }

    // A grab matches the exact modifier state, so a key is grabbed once per lock-key combination.
    std::vector<unsigned> withLocks(unsigned mask) const {
        if (numLockMask_ == 0 || numLockMask_ == LockMask) return {mask, mask | LockMask};
        return {mask, mask | LockMask, mask | numLockMask_, mask | LockMask | numLockMask_};
    }

    // Grabs the key with each mask, all or none. The grabs are synchronous for the keyboard: it waits after a
    // grabbed press until claim() has decided whether the press goes on to the focused window. Masks this
    // connection grabbed already (for another binding of the key) are shared.
    bool grabCombinations(unsigned keycode, const std::vector<unsigned>& masks) {
        std::vector<unsigned> fresh;
        for (unsigned mask : masks)
            if (comboGrabs_.count({keycode, mask}) == 0) fresh.push_back(mask);
        X11ErrorTrap trap(display_);
        for (unsigned mask : fresh)
            XGrabKey(display_, static_cast<int>(keycode), mask, root_, False, GrabModeAsync, GrabModeSync);
        if (!trap.sync()) {
            // BadAccess: another client holds one of them; give back the ones we got.
            for (unsigned mask : fresh) XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
            trap.sync();
            return false;
        }
        for (unsigned mask : masks) ++comboGrabs_[{keycode, mask}];
        return true;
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
        press.foreignModifier = (state & level3Mask_ & ~ownMask) != 0;
        return press;
    }

    // Modifiers a press of a hot key may carry beyond the binding's own (`mask`) while this program's input
    // holds them: every combination of the others, the third level's included.
    std::vector<unsigned> extraMasks(unsigned mask) const {
        std::vector<unsigned> bits;
        for (unsigned bit : {static_cast<unsigned>(ControlMask), altMask_, static_cast<unsigned>(ShiftMask), winMask_,
                             level3Mask_})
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

    // Alt, Super and NumLock sit on whichever Mod1..Mod5 the server's modifier map gives them.
    void readModifierMasks() {
        altMask_ = winMask_ = numLockMask_ = level3Mask_ = 0;
        keycodeModifiers_.fill(0);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
                if (keycode == 0) continue;
                keycodeModifiers_[keycode] |= 1u << modifier;
                for (int level = 0; level < 2; ++level) {
                    KeySym keysym = XkbKeycodeToKeysym(display_, keycode, 0, level);
                    unsigned bit = 1u << modifier;
                    if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R)
                        altMask_ |= bit;
                    else if (keysym == XK_Super_L || keysym == XK_Super_R)
                        winMask_ |= bit;
                    else if (keysym == XK_Num_Lock)
                        numLockMask_ |= bit;
                    else if (keysym == XK_ISO_Level3_Shift || keysym == XK_ISO_Level3_Latch ||
                             keysym == XK_ISO_Level3_Lock || keysym == XK_Mode_switch ||
                             keysym == XK_ISO_Level5_Shift)
                        level3Mask_ |= bit;
                }
            }
        }
        XFreeModifiermap(map);
        altMask_ &= ~static_cast<unsigned>(ShiftMask | ControlMask | LockMask);
        winMask_ &= ~(static_cast<unsigned>(ShiftMask | ControlMask | LockMask) | altMask_);
        if (altMask_ == 0) altMask_ = Mod1Mask;
        if (winMask_ == 0) winMask_ = Mod4Mask;
        level3Mask_ &= ~(static_cast<unsigned>(ShiftMask | ControlMask | LockMask) | altMask_ | winMask_ | numLockMask_);
    }

    unsigned modifierMask(uint8_t modifiers) const {
        unsigned mask = 0;
        if (modifiers & kModifierCtrl) mask |= ControlMask;
        if (modifiers & kModifierAlt) mask |= altMask_;
        if (modifiers & kModifierShift) mask |= ShiftMask;
        if (modifiers & kModifierWin) mask |= winMask_;
        return mask;
    }

    uint8_t modifiersFromState(unsigned state) const {
        uint8_t modifiers = 0;
        if (state & ControlMask) modifiers |= kModifierCtrl;
        if (state & altMask_) modifiers |= kModifierAlt;
        if (state & ShiftMask) modifiers |= kModifierShift;
        if (state & winMask_) modifiers |= kModifierWin;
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
                if (hold_->fromBeforeTheEnd(event.xkey.serial)) return;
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
                if (hold_->holding()) {
                    hold_->noteKey(event.xkey);
                    hold_->goOn();
                    return;
                }
                // The keyboard waits for this answer. A press that is no hot key (the macro's own, or another
                // combination) is handed on to the focused window as if nothing had grabbed it.
                XAllowEvents(display_, repeat ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
                return;
            }
            case KeyRelease: {
                const bool held = hold_->holding();
                hold_->noteKey(event.xkey);
                if (held) hold_->goOn();
                return;
            }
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
    int wakeFd_ = -1;
    int stopFd_ = -1;
    bool ownsJobStops_ = false;
    std::string wakeError_;
    Display* display_ = nullptr;
    Window root_ = 0;
    int xiOpcode_ = 0;
    unsigned altMask_ = Mod1Mask;
    unsigned winMask_ = Mod4Mask;
    unsigned numLockMask_ = 0;
    unsigned level3Mask_ = 0;
    std::array<unsigned, 256> keycodeModifiers_{};  // X modifier bits of each modifier key
    std::set<int> syntheticDevices_;
    std::optional<KeyboardHold> hold_;  // while the connection is open
    std::map<std::pair<uint16_t, uint8_t>, Grant> grants_;  // per binding
    std::map<std::pair<unsigned, unsigned>, int> comboGrabs_;              // keycode and mask -> bindings using it
};

}  // namespace

std::unique_ptr<HotkeySystem> makeX11HotkeySystem(std::string displayName) {
    return std::make_unique<X11HotkeySystem>(std::move(displayName));
}

}  // namespace vel::platform
