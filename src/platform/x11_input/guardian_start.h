#pragma once

namespace vel::platform {

// The command-line switch that starts our own program as the guardian of its parent. main checks it first.
inline constexpr const char* kGuardianSwitch = "--velmaron-desktop-guardian";
// Descriptors of a guardian: the ledger's shared memory, a pipe that reaches end-of-file when the parent ends,
// however it ends, and one on which the guardian says it is up (one byte), then closes.
inline constexpr int kGuardianLedgerFd = 3;
inline constexpr int kGuardianLifelineFd = 4;
inline constexpr int kGuardianUpFd = 5;
// The first guardian is a watch of a few kilobytes (guardian_watch/): it also gets the program's own file,
// which it starts as the guardian proper once there is something to do, and the memory file it was itself
// started from, which it closes.
inline constexpr int kGuardianProgramFd = 6;
inline constexpr int kGuardianWatchImageFd = 7;
// The guardian's exit code when its display went away: the program's own connections find that too, and say
// it; any other end of a guardian while the program runs leaves the program unguarded.
inline constexpr int kGuardianDisplayGone = 3;
// The name the guardian (and the watch before it) shows in the process list.
inline constexpr const char* kGuardianName = "velmaron-guard";

}  // namespace vel::platform
