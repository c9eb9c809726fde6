#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <span>

#include "platform/x11_input/input_injector.h"
#include "platform/x11_input/sent_steps.h"
#include "platform/x11_input/x11_keymap_loan.h"

namespace vel::platform {

// A stop from the terminal asks a text to step aside between two keystrokes: the text puts back the keyboard state
// it set aside, take() returns once the desktop was handed back and taken again, and the text sets the state
// aside anew (the keymap may have changed meanwhile) and goes on with its next keystroke.
class TextBreaks {
public:
    // Cheap enough for every keystroke.
    virtual bool due() const = 0;
    virtual void take() = 0;

protected:
    ~TextBreaks() = default;
};

struct TypedText {
    bool ok = true;         // every character could be typed
    bool cutShort = false;  // a stop ended it early
    // A hot key's hold took key events of ours sent before this text began: the steps before it go out again
    // first (SentSteps), and this text after them. The ledger keeps the hold's note for that.
    bool earlierTaken = false;
};

// Types strokes exactly whatever the keyboard's state: locks, latches and held modifier keys are set aside for
// the text and put back after it (modifier keys only where `ownKey` says the injector holds them), characters
// off the keymap go on keycodes borrowed from `loan`. Types `text` from its stroke `from` on, and notes in it
// how far it got and the sequence number of each press sent. On the injector's thread, under its lock, which
// `breaks` may let go of between keystrokes.
TypedText typeText(Display* display, KeymapLoan& loan, const std::function<bool(unsigned)>& ownKey,
                   SentSteps::Text& text, size_t from, const std::atomic<bool>& keepTyping, TextBreaks& breaks);

}  // namespace vel::platform
