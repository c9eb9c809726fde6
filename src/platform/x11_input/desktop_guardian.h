#pragma once

namespace vel::platform {

// The guardian mode of the program (kGuardianSwitch), started by the guardian's watch once there is something to
// do (guardian_watch/), or by the ledger (desktop_ledger.h) in place of one that ended: waits for its parent to end, and connects to the X server once there is something to do there (the parent
// ended, or cannot answer its hot keys: x11_unanswered_hotkeys.h). Unless the parent put everything back
// itself, it then puts back what the shared ledger names: releases the keys and buttons the parent held or was
// letting go of, turns their auto-repeat on again, locks again what a text cut short had unlocked, lets go of the parent's lifts of server actions and gives
// its borrowed keycodes back, all within half a second. Once connected it ends with the display too, and it never leaves a core.
// Returns the exit code.
int runDesktopGuardian();

}  // namespace vel::platform
