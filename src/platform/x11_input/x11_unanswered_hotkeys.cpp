#include "platform/x11_input/x11_unanswered_hotkeys.h"

#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <vector>

#include "platform/system/steady_now.h"
#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/hotkey_thread_signs.h"

namespace vel::platform {

namespace {

// Signed, as server times wrap around after 49 days.
int32_t serverTimeAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

bool anyBit(const std::atomic<uint64_t> (&bits)[4]) {
    return std::any_of(std::begin(bits), std::end(bits),
                       [](const std::atomic<uint64_t>& word) { return word.load() != 0; });
}

}  // namespace

UnansweredHotkeys::UnansweredHotkeys(Display* display, LedgerPage& page, int player)
    : display_(display), page_(page), player_(player), nextSigns_(Clock::now()) {
    int event = 0, error = 0;
    int major = 2, minor = 1;
    if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success || (major == 2 && minor < 1)) {
        xiOpcode_ = 0;
        return;
    }
    // Keyboards come and go: their list is read again when it changes.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    X11ErrorTrap trap(display_);
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    if (!trap.sync()) xiOpcode_ = 0;
}

// From the keyboards themselves (slave devices), each selected by its id: a frozen master keyboard queues its
// own raw events with everything else until it thaws, and selecting the masters too would have the X server
// write every key press to this connection twice.
bool UnansweredHotkeys::selectKeyboards(bool on) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    if (devices == nullptr) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawKeyPress);
    std::vector<XIEventMask> masks;
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard) masks.push_back({devices[i].deviceid, sizeof bits, bits});
    XIFreeDeviceInfo(devices);
    if (masks.empty()) return true;
    X11ErrorTrap trap(display_);
    XISelectEvents(display_, DefaultRootWindow(display_), masks.data(), static_cast<int>(masks.size()));
    return trap.sync();
}

bool UnansweredHotkeys::take(XEvent& event) {
    if (event.type != GenericEvent || xiOpcode_ == 0 || event.xcookie.extension != xiOpcode_) return false;
    if (!XGetEventData(display_, &event.xcookie)) return true;
    if (event.xcookie.evtype == XI_HierarchyChanged) {
        // A keyboard plugged in (or the server's list changed otherwise) is watched from now on.
        if (watching_) selectKeyboards(true);
    } else if (event.xcookie.evtype == XI_RawKeyPress && watching_) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const auto keycode = static_cast<unsigned>(raw->detail);
        // Masters repeat their keyboards' events; a repeat is no new press.
        if (raw->deviceid == raw->sourceid && (raw->flags & XIKeyRepeat) == 0 && keycode < 256 &&
            ledgerBit(page_.hotkeys, keycode) && page_.hotkeyClient.load() != 0)
            presses_.push_back({true, raw->time, Clock::now() + kAnswerLimit});
    }
    XFreeEventData(display_, &event.xcookie);
    return true;
}

int UnansweredHotkeys::msUntilDue() const {
    auto next = nextSigns_;
    if (!presses_.empty()) next = std::min(next, presses_.front().due);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

void UnansweredHotkeys::followThePlayer() {
    const auto now = Clock::now();
    if (now < nextSigns_) return;
    nextSigns_ = now + kSignsEvery;
    const int64_t nowNs = steadyNowNs();
    const bool cannotAnswer = xiOpcode_ != 0 && page_.hotkeyClient.load() != 0 && page_.hotkeysTakenBack.load() == 0 &&
                              HotkeyThreadSigns::cannotAnswer(player_, page_, nowNs);
    if (cannotAnswer == watching_) return;
    watching_ = cannotAnswer;
    presses_.clear();
    if (!selectKeyboards(watching_)) watching_ = false;
    if (!watching_ || !anyBit(page_.hotkeys)) return;
    // A press that came after the player's last sign of life and before this watch was not heard: it counts as
    // made at that sign, and is freed if the keyboard is still held by the time it is due.
    const int64_t beat = page_.hotkeyBeatNs.load(std::memory_order_relaxed);
    const auto sinceBeat = std::chrono::nanoseconds(beat != 0 ? std::max<int64_t>(nowNs - beat, 0) : 0);
    presses_.push_back({false, 0, std::max(now, now - sinceBeat + kAnswerLimit)});
}

// Answered, and no hold begun by this press or an earlier one is still under way.
bool UnansweredHotkeys::answered(const Press& press) const {
    const uint64_t answer = page_.pressAnswered.load();
    const uint64_t hold = page_.holdPress.load();
    const auto time = static_cast<uint32_t>(press.time);
    return (answer & LedgerPage::kNoted) != 0 && serverTimeAfter(static_cast<uint32_t>(answer), time) >= 0 &&
           ((hold & LedgerPage::kNoted) == 0 || serverTimeAfter(static_cast<uint32_t>(hold), time) > 0);
}

// Whether some client holds the keyboard: a player that cannot answer may hold it with a press of its hot keys
// or its hold after one. (Asked only of such a player: another program's grab says nothing of a healthy one.)
// A keyboard that this connection can grab was free, and is let go again at once.
bool UnansweredHotkeys::keyboardHeld() {
    const Window root = DefaultRootWindow(display_);
    const int status = XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status != GrabSuccess) return status == AlreadyGrabbed || status == GrabFrozen;
    XUngrabKeyboard(display_, CurrentTime);
    XFlush(display_);
    return false;
}

void UnansweredHotkeys::checkDue() {
    followThePlayer();
    while (!presses_.empty() && presses_.front().due <= Clock::now()) {
        const Press press = presses_.front();
        presses_.pop_front();
        const uint64_t client = page_.hotkeyClient.load();
        if (!watching_ || client == 0 || page_.hotkeysTakenBack.load() != 0 || (press.heard && answered(press)) ||
            !keyboardHeld())
            continue;
        // Noted first: the player reads it as soon as it finds its connection gone. Its id is forgotten with it,
        // as the X server hands ids out again and the player's notes must not reach another client's window.
        page_.hotkeysTakenBack.store(1);
        uint64_t noted = client;
        page_.hotkeyClient.compare_exchange_strong(noted, 0);
        X11ErrorTrap trap(display_);
        XKillClient(display_, static_cast<XID>(client));
        trap.sync();
        presses_.clear();
        selectKeyboards(false);
        watching_ = false;
    }
}

}  // namespace vel::platform
