#pragma once

#include "engine/player_seams.h"
#include "input/key_repeater.h"

namespace vel::player {

// Hands the Player's key events to the key repeater, whose thread sends them and repeats held keys.
class KeyRepeaterEvents final : public IKeyEvents {
public:
    explicit KeyRepeaterEvents(input::KeyRepeater& repeater) : repeater_(repeater) {}
    void keyEvent(uint16_t usage, bool down) override { repeater_.keyEvent(usage, down); }
    void clear() override { repeater_.clear(); }
    void setPaused(bool paused) override { repeater_.setPaused(paused); }

private:
    input::KeyRepeater& repeater_;
};

}  // namespace vel::player
