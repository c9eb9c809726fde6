#pragma once

#include <atomic>
#include <cstdint>

namespace vel::platform {

// What this program has changed on the X desktop and must put back: keys and buttons it holds down, keys whose
// auto-repeat it turned off, keycodes it borrowed for characters, and the holder under which it took server
// actions off keys. The page lives in shared memory that the guardian process (desktop_guardian.h) maps too,
// so that a player ended by SIGKILL, a crash or the out-of-memory killer still leaves nothing behind. Every
// field is a lock-free atomic: writers never wait, and a reader in another process sees whole values.
//
// X requests wait in the client's buffer until it is flushed, and a killed client's buffer is lost: a release
// noted here may never have reached the server. So what was let go or given back keeps its time, and the
// guardian treats anything let go within kRecentNs as possibly still in place, checking the server's state
// before it acts.
struct LedgerPage {
    static constexpr uint32_t kMagic = 0x564C4731;  // "VLG1"
    static constexpr int64_t kRecentNs = 2'000'000'000;
    static constexpr int kButtons = 32;

    std::atomic<uint32_t> magic;
    // Set once everything was put back by the program itself; any later change clears it.
    std::atomic<uint32_t> allPutBack;
    std::atomic<uint64_t> keysDown[4];        // X keycodes, one bit each
    std::atomic<int64_t> keyUpNs[256];        // when each key was last let go (steady clock), 0 never
    std::atomic<uint32_t> buttonsDown;        // X buttons 1-31, one bit each
    std::atomic<int64_t> buttonUpNs[kButtons];
    std::atomic<uint64_t> repeatOff[4];       // keys whose auto-repeat was on and is off while held
    std::atomic<int64_t> repeatBackNs[256];
    std::atomic<uint32_t> borrowedKeysym[256];  // the character a spare keycode carries for us, 0 none
    std::atomic<int64_t> returnedNs[256];       // when that keycode was given back, 0 while borrowed
    std::atomic<uint64_t> liftHolder;           // the window that holds our server-action lifts, 0 none
    std::atomic<uint64_t> liftToken;
    // While a text is typed: the locked modifiers it unlocked and the layout group to lock again after it (-1
    // when the text cannot switch groups).
    std::atomic<uint32_t> stateSetAside;
    std::atomic<uint32_t> unlockedMods;
    std::atomic<int32_t> textGroup;
    // The hot-key connection, whose grabs freeze the whole desktop's keyboard at a hot key's press until it
    // answers: a window it made (the guardian cuts the connection by that id; 0 while none is open), the
    // keycodes it grabs, the server time of the latest press it answered, and of the press whose hold of the
    // keyboard is under way (kNoted set on both once there is one).
    static constexpr uint64_t kNoted = uint64_t{1} << 32;
    std::atomic<uint64_t> hotkeyClient;
    std::atomic<uint64_t> hotkeys[4];
    std::atomic<uint64_t> pressAnswered;
    std::atomic<uint64_t> holdPress;
    // Set by the guardian just before it cuts that connection.
    std::atomic<uint32_t> hotkeysTakenBack;
    // The hot-key thread's own signs of life, by which the guardian tells a player that cannot answer from one
    // that answers elsewhere: the thread's id (its state in /proc shows a stop or a debugger's hold) and when it
    // last went round its loop (steady clock), which it does several times a second while it can.
    std::atomic<int32_t> hotkeyThread;
    std::atomic<int64_t> hotkeyBeatNs;
};

// One key's bit in a keycode set of the page.
inline bool ledgerBit(const std::atomic<uint64_t> (&bits)[4], unsigned keycode) {
    return ((bits[keycode / 64 % 4].load() >> (keycode % 64)) & 1) != 0;
}

}  // namespace vel::platform
