#include "platform/x11_input/sent_steps.h"

#include "platform/x11_input/own_key_ledger.h"

namespace vel::platform {

SentSteps::Text& SentSteps::addText(std::span<const TextStroke> strokes) {
    pruneBefore(ownKeyLedger().sentSoFar());
    Step step;
    step.text = Text{{strokes.begin(), strokes.end()}, std::vector<uint64_t>(strokes.size(), 0), 0, 0};
    steps_.push_back(std::move(step));
    return *steps_.back().text;
}

void SentSteps::addKey(unsigned keycode, bool down, uint64_t sent) {
    pruneBefore(sent);
    Step step;
    step.key = {keycode, down, sent};
    steps_.push_back(std::move(step));
}

// A hold weighs at most the ledger's latest kSentKept key events (OwnKeyLedger::lastSent): steps wholly before
// them cannot be taken. The step under way is always kept.
void SentSteps::pruneBefore(uint64_t sequence) {
    const uint64_t oldestWeighed = sequence > OwnKeyLedger::kSentKept ? sequence - OwnKeyLedger::kSentKept : 0;
    while (steps_.size() > 1 && lastOf(steps_.front()) < oldestWeighed) steps_.pop_front();
}

SentSteps::Again SentSteps::takenFrom(uint64_t firstTaken) {
    Again again;
    size_t first = steps_.size();
    // Back from the latest: the oldest step with a key event at or after `firstTaken`, or never sent whole.
    while (first > 0) {
        const Step& step = steps_[first - 1];
        const bool sentWhole = step.text ? step.text->typedTo == step.text->strokes.size() : step.key.sent != 0;
        if (sentWhole && lastOf(step) < firstTaken) break;
        --first;
    }
    if (first == steps_.size()) return again;
    for (size_t i = first; i < steps_.size(); ++i) again.steps.push_back(&steps_[i]);
    if (const std::optional<Text>& text = steps_[first].text) {
        size_t stroke = 0;
        while (stroke < text->typedTo && text->pressSent[stroke] < firstTaken) ++stroke;
        again.firstStroke = stroke;
    }
    return again;
}

}  // namespace vel::platform
