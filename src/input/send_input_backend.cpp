/*
 * Turns backend calls into injector calls on the X display and keeps track of what is held down.
 * Keys, buttons, moves, wheel turns and text are answered with "not open" until open has
 * connected. An accepted press enters heldKeys_ or heldButtons_ and an accepted release leaves it;
 * releaseAll empties both sets and sends the releases. close therefore runs releaseAll first and
 * disconnects last, as the releases need the connection.
 */
#include "input/send_input_backend.h"

#include <algorithm>
#include <vector>

#include "foundation/key_table.h"
#include "foundation/timing.h"
#include "input/absolute_move.h"
#include "input/text_strokes.h"

namespace vel::input {

namespace {

constexpr int kReleaseAttempts = 3;
constexpr int64_t kReleaseRetryUs = 10'000;
constexpr unsigned kWheelAwayButton = 4;
constexpr unsigned kWheelTowardButton = 5;

InputResult failure(int32_t code, const char* message) { return InputResult{code, message}; }
InputResult notOpen() { return failure(kInputNotOpen, "backend not open"); }

bool isModifierKey(uint16_t usage) { return usage >= 0xE0 && usage <= 0xE7; }

}  // namespace

// X uses buttons 4 to 7 for scrolling, so the side buttons continue at 8 and 9.
unsigned xButtonFor(uint8_t button) {
    switch (button) {
        case 1:
            return 3;
        case 2:
            return 2;
        case 3:
            return 8;
        case 4:
            return 9;
        default:
            return 1;
    }
}

std::vector<uint16_t> releaseOrder(const std::set<uint16_t>& keys) {
    std::vector<uint16_t> order(keys.begin(), keys.end());
    // Modifiers go last so that no other key is left down without the modifiers it was pressed
    // with. Ascending order alone would not do for usages above 0xE7: {0x04, 0xE1, 0xE9} becomes
    // 0x04, 0xE9, 0xE1.
    std::stable_partition(order.begin(), order.end(), [](uint16_t usage) { return !isModifierKey(usage); });
    return order;
}

SendInputBackend::SendInputBackend() : SendInputBackend(platform::makeX11InputInjector()) {}

SendInputBackend::SendInputBackend(std::unique_ptr<platform::InputInjector> injector)
    : info_{"sendinput", "X11 Input (standard)", "Works on every X11 desktop, no driver or hardware required.", 0x2FF},
      injector_(std::move(injector)) {}

// The injector's own shutdown lets go of keys it still holds: an X server keeps XTest keys down after the
// client is gone, unlike a desktop that forgets injected state with the process.
SendInputBackend::~SendInputBackend() = default;

InputResult SendInputBackend::open() {
    std::string error;
    if (!injector_->connect(error)) return InputResult{kInputRefused, error};
    opened_ = true;
    return InputResult::success();
}

void SendInputBackend::close() {
    if (!opened_) return;
    releaseAll();
    opened_ = false;
    injector_->disconnect();
}

InputResult SendInputBackend::key(uint16_t usage, bool down) {
    if (!opened_) return notOpen();
    if (usage == 0) return failure(kInputBadArgument, "KeyCode::None");
    uint16_t evdevCode = keyEvdevCode(usage);
    if (evdevCode == 0) return failure(kInputBadArgument, "key not present in the keycode table");
    if (!injector_->keyEvent(evdevCode, down))
        return failure(kInputRefused, "the X server did not take the keyboard event");
    // The set changes only once the injector has taken the event, so a key whose release was
    // refused stays listed and releaseAll tries it again.
    std::lock_guard lock(heldMutex_);
    if (down)
        heldKeys_.insert(usage);
    else
        heldKeys_.erase(usage);
    return InputResult::success();
}

InputResult SendInputBackend::mouseButton(uint8_t button, bool down) {
    if (!opened_) return notOpen();
    unsigned xButton = xButtonFor(button);
    // A lost release would leave the button stuck, so it gets three tries with 10 ms between them,
    // at most 20 ms of waiting; there is no sleep after the last. A refused press is reported at
    // once.
    int attempts = down ? 1 : kReleaseAttempts;
    bool accepted = false;
    for (int attempt = 1; attempt <= attempts && !accepted; ++attempt) {
        accepted = injector_->buttonEvent(xButton, down);
        if (!accepted && attempt < attempts) preciseSleep(kReleaseRetryUs);
    }
    if (!accepted) return failure(kInputRefused, "the X server did not take the mouse button event");
    std::lock_guard lock(heldMutex_);
    if (down)
        heldButtons_.insert(button);
    else
        heldButtons_.erase(button);
    return InputResult::success();
}

InputResult SendInputBackend::click(uint8_t button, int32_t holdMs) {
    InputResult pressed = mouseButton(button, true);
    if (!pressed.ok()) return pressed;
    // Widened before the change to microseconds: a hold of 3,000,000 ms is 3,000,000,000 us, more
    // than 32 bits with a sign can hold.
    if (holdMs > 0) preciseSleep(static_cast<int64_t>(holdMs) * 1000);
    return mouseButton(button, false);
}

InputResult SendInputBackend::releaseAll() {
    // Every run ends here: nothing of it is sent again after its end.
    injector_->forgetSentSteps();
    std::set<uint16_t> keys;
    std::set<uint8_t> buttons;
    {
        // Both sets are taken in one step and the releases are sent after the lock is gone, so key
        // and mouseButton on another thread do not wait here for the injector.
        std::lock_guard lock(heldMutex_);
        keys.swap(heldKeys_);
        buttons.swap(heldButtons_);
    }
    // A refusal does not end the loops: the remaining buttons and keys are still released, and the
    // last refusal becomes the result.
    InputResult result;
    for (uint8_t button : buttons)
        if (!injector_->buttonEvent(xButtonFor(button), false))
            result = failure(kInputRefused, "failed to release a mouse button");
    for (uint16_t usage : releaseOrder(keys))
        if (!injector_->keyEvent(keyEvdevCode(usage), false))
            result = failure(kInputRefused, "failed to release a key");
    // Every run ends here: keyboard map entries borrowed for typed characters go back once a slow receiver
    // has had the time to read the keystrokes that used them.
    injector_->restoreKeymap();
    return result;
}

InputResult SendInputBackend::moveAbsolute(Point point) {
    if (!opened_) return notOpen();
    std::optional<Rect> desktop = injector_->desktopBounds();
    std::optional<NormalizedPoint> target = normalizeAbsolute(point, desktop.value_or(Rect{}));
    // Without a target nothing is sent. The code is "refused", not "bad argument", because the
    // desktop's geometry is what is lacking.
    if (!target) return failure(kInputRefused, "virtual desktop metrics unavailable");
    if (!injector_->moveNormalized(target->x, target->y))
        return failure(kInputRefused, "the X server did not take the absolute move");
    return InputResult::success();
}

InputResult SendInputBackend::moveRelative(int32_t dx, int32_t dy) {
    if (!opened_) return notOpen();
    // A move by nothing is a success without any event.
    if (dx == 0 && dy == 0) return InputResult::success();
    if (!injector_->moveRelative(dx, dy))
        return failure(kInputRefused, "the X server did not take the relative move");
    return InputResult::success();
}

InputResult SendInputBackend::wheel(int32_t notches) {
    if (!opened_) return notOpen();
    // X has no wheel event: each notch is a click of button 4 (away from the user) or 5 (toward).
    unsigned button = notches > 0 ? kWheelAwayButton : kWheelTowardButton;
    // Widened before the sign changes, since -2147483648 has no positive counterpart in 32 bits.
    // -3 notches make three clicks of button 5, and 0 makes none.
    int64_t clicks = notches > 0 ? int64_t{notches} : -int64_t{notches};
    for (int64_t i = 0; i < clicks; ++i) {
        if (!injector_->buttonEvent(button, true) || !injector_->buttonEvent(button, false))
            return failure(kInputRefused, "the X server did not take the wheel event");
    }
    return InputResult::success();
}

InputResult SendInputBackend::typeText(std::string_view utf8) {
    // Nothing clears this flag, so the text is typed to its end.
    static const std::atomic<bool> always{true};
    return typeTextWhile(utf8, always);
}

InputResult SendInputBackend::typeTextWhile(std::string_view utf8, const std::atomic<bool>& keepTyping) {
    if (!opened_) return notOpen();
    // Has to come before textStrokes, which returns false for an empty text and would turn this
    // success into a bad argument.
    if (utf8.empty()) return InputResult::success();
    std::vector<platform::TextStroke> strokes;
    if (!textStrokes(utf8, strokes)) return failure(kInputBadArgument, "text is not valid UTF-8");
    if (!injector_->typeStrokes(strokes, keepTyping))
        return failure(kInputRefused, "the X server did not take the whole text");
    return InputResult::success();
}

std::optional<Point> SendInputBackend::cursorPosition() {
    // The constructor sets 0x2FF, which contains the bit 0x40, so the position is offered.
    if ((info_.capabilities & kCapabilityCursorPosition) == 0) return std::nullopt;
    // The pointer can be read before open and after close: a connection is made for it when needed.
    if (!injector_->connected()) {
        std::string error;
        // Connecting here leaves opened_ as it was: key, mouseButton and the others still need
        // open.
        if (!injector_->connect(error)) return std::nullopt;
    }
    return injector_->pointerPosition();
}

}  // namespace vel::input
