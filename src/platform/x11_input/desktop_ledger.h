#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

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
};

// The program's ledger. Notes are cheap (a few atomic operations) and may come from any thread. The first note
// of a change starts the guardian, when one was enabled; until then nothing runs beside the program.
class DesktopLedger {
public:
    // The program whose guardian mode (kGuardianSwitch) watches this process; without it the ledger is kept
    // in this process only (tests run programs of their own).
    void enableGuardian(std::string program);

    // Just before the press is sent, and as the release is sent.
    void noteKey(unsigned keycode, bool down);
    void noteButton(unsigned button, bool down);
    // Just before a key's auto-repeat goes off, and as it is turned on again.
    void noteAutoRepeatOff(unsigned keycode, bool off);
    // Just before a spare keycode is bound to the character, and as every borrowed keycode is given back.
    void noteBorrowed(unsigned keycode, uint32_t keysym);
    void noteAllReturned();
    // The holder of this process's lifts of server actions (x11_server_actions.h), 0 when it has none.
    void noteLiftHolder(uint64_t window, uint64_t token);
    // A text set the locked modifiers aside and may lock other groups for single keystrokes (just after the
    // requests are sent: the text's keystrokes, which need them, come later);
    // and the server has the state back (after it handled that).
    void noteStateSetAside(unsigned unlockedMods, int group);
    void noteStateBack();
    // Everything was put back and the server has handled it: the ledger starts empty again, and a guardian
    // that sees this process end before the next change has nothing to do.
    void noteAllPutBack();

    // The guardian's process id, or 0 when none was started.
    int guardianPid() const { return guardianPid_.load(); }

private:
    LedgerPage& changing();
    void start();

    std::mutex startMutex_;
    std::string program_;
    std::atomic<LedgerPage*> page_{nullptr};
    std::atomic<int> guardianPid_{0};
};

DesktopLedger& desktopLedger();

// The command-line switch that starts our own program as the guardian of its parent. main checks it first.
inline constexpr const char* kGuardianSwitch = "--velmaron-desktop-guardian";
// Descriptors of a guardian: the ledger's shared memory, and a pipe that reaches end-of-file when the parent
// ends, however it ends.
inline constexpr int kGuardianLedgerFd = 3;
inline constexpr int kGuardianLifelineFd = 4;

}  // namespace vel::platform
