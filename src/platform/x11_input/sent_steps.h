#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/x11_input/input_injector.h"

namespace vel::platform {

// The steps this program's own input sent lately, each with the ledger's sequence numbers of its key events, so
// that what a hot key's hold took can go out again in order: the hold notes the first key event of ours it took
// (OwnKeyLedger::noteTakenByHold), and every key event of ours after that one went to it too. A hold may take
// the end of one step and the start of the next (a macro of short texts, a key step after a text), so the place
// is looked up across steps, not only within the step under way. Used under the injector's lock.
class SentSteps {
public:
    struct Text {
        std::vector<TextStroke> strokes;
        std::vector<uint64_t> pressSent;  // per stroke, the sequence number of its key press as sent last
        size_t typedTo = 0;               // strokes before this one have been sent
        uint64_t lastSent = 0;            // the sequence number of the text's latest key event
    };
    struct Key {
        unsigned keycode = 0;
        bool down = false;
        uint64_t sent = 0;
    };
    struct Step {
        std::optional<Text> text;  // or else a key event
        Key key;
    };

    Text& addText(std::span<const TextStroke> strokes);
    void addKey(unsigned keycode, bool down, uint64_t sent);

    // The steps to send again for a hold that took key events of ours from `firstTaken` on, oldest first, and
    // where the oldest of them starts again: a text from its first stroke whose press the hold took (or that
    // was never sent), a key event whole. Empty when the hold took none of the steps kept.
    struct Again {
        std::vector<Step*> steps;
        size_t firstStroke = 0;
    };
    Again takenFrom(uint64_t firstTaken);

    // The run is over: nothing sent before is sent again.
    void forget() { steps_.clear(); }

private:
    static uint64_t lastOf(const Step& step) { return step.text ? step.text->lastSent : step.key.sent; }
    void pruneBefore(uint64_t sequence);

    std::deque<Step> steps_;
};

}  // namespace vel::platform
