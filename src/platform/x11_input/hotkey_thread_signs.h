#pragma once

#include <cstdint>

#include "platform/x11_input/ledger_page.h"

namespace vel::platform {

// The guardian's judgement of whether the player can answer a press of its hot keys, from the player's own signs
// only: the desktop is shared with other programs, whose grabs and menus say nothing about the player. It also
// runs in the guardian's watch, which links no library: it allocates nothing and calls only open, read and close.
struct HotkeyThreadSigns {
    // The hot-key thread goes round its loop several times a second while it can (x11_hotkey_system.cpp): this
    // much silence means it is hung, or the whole player is starved or stopped.
    static constexpr int64_t kSilentLimitNs = 1'000'000'000;
    // How often the signs are read: a stop is seen this soon.
    static constexpr int kReadEveryMs = 200;

    // True when the thread is stopped (a signal), held by a debugger, or silent for kSilentLimitNs. `player` is
    // the player's process id; `now` the steady clock (steadyNowNs()).
    static bool cannotAnswer(int player, const LedgerPage& page, int64_t now);

    // True when the player holds hot keys (its connection is open and was not cut) and cannot answer them.
    static bool hotkeysNeedFreeing(int player, const LedgerPage& page, int64_t now) {
        return page.hotkeyClient.load() != 0 && page.hotkeysTakenBack.load() == 0 && cannotAnswer(player, page, now);
    }
};

}  // namespace vel::platform
