#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// The program's ledger. Notes are cheap (a few atomic operations) and may come from any thread. startGuardian()
// makes the shared page and starts the guardian as the program starts (a fork of the program, which is up in a
// few milliseconds, beside the program's own connection to the X server and the reading of its macro); the
// first change there is to put back waits for the guardian's word that it is up only when it is not yet.
// Without startGuardian() the first note makes the page, kept in this process only. A guardian that ends while
// the program runs is reported once on standard error and replaced by one started from the program's file.
class DesktopLedger {
public:
    // A first change waits no longer for a guardian that is slow to come up (a machine under heavy load): it
    // reads the page when it comes, and puts back what was noted before.
    static constexpr std::chrono::milliseconds kGuardianStartLimit{2000};

    // Starts the guardian that watches this process; `program` (this program's file, whose guardian mode is
    // kGuardianSwitch) starts any later one. Once, before any note and before any other thread runs. Tests, which
    // run programs of their own, keep the ledger in their process only.
    void startGuardian(std::string program);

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

    // The hot keys are no change the guardian puts back (the X server drops a connection's grabs with it), but
    // a player that cannot answer holds the desktop's keyboard with them, and the guardian frees it. The
    // connection as it opens (a window it made) and closes (0).
    void noteHotkeyClient(uint64_t window);
    // The connection noted now (0 none, or once the guardian cut it: X hands its ids out again).
    uint64_t hotkeyClient() const;
    // The hot-key thread (`thread`, its id) goes round its loop: it can answer a press.
    void noteHotkeysAlive(int thread);
    // A keycode the connection grabs (in any combination), or grabs no more.
    void noteHotkey(unsigned keycode, bool grabbed);
    // After the answers to the presses up to this server time went out.
    void noteHotkeyAnswered(unsigned long time);
    // A press (its server time) took the keyboard until the hold ends, or the hold is over (`held` false).
    void noteKeyboardHeld(bool held, unsigned long time = 0);
    // Whether the guardian took the hot keys from this process, which had left a press unanswered too long.
    bool hotkeysTakenBack() const;

    // The guardian's process id, 0 until one runs.
    int guardianPid() const {
        const Keeper* keeper = keeper_.load();
        return keeper != nullptr ? keeper->pid.load() : 0;
    }

private:
    // What the thread that starts the guardian, and starts it again should it end, shares with the ledger. Never
    // freed: that thread lives as long as the process, through its exit.
    struct Keeper {
        std::string program;
        int memoryFd = -1;
        int lifelineFd = -1;  // the read end, for every guardian started
        std::atomic<int> pid{0};
        // Set once the first guardian said it is up, or ended before it could.
        std::mutex mutex;
        std::condition_variable settled;
        bool firstSettled = false;
    };

    LedgerPage& page();
    LedgerPage& changing();
    void start();
    // The first change waits for the word of a guardian started from the program file (a forked one is up as it
    // exists).
    void awaitGuardian();

    std::mutex startMutex_;
    std::string program_;
    std::atomic<LedgerPage*> page_{nullptr};
    std::atomic<Keeper*> keeper_{nullptr};
    std::atomic<bool> guardianAwaited_{false};  // so that every later change costs one load only
};

DesktopLedger& desktopLedger();

// The command-line switch that starts our own program as the guardian of its parent. main checks it first.
inline constexpr const char* kGuardianSwitch = "--velmaron-desktop-guardian";
// Descriptors of a guardian: the ledger's shared memory, a pipe that reaches end-of-file when the parent ends,
// however it ends, and one on which the guardian says it is up (one byte), then closes.
inline constexpr int kGuardianLedgerFd = 3;
inline constexpr int kGuardianLifelineFd = 4;
inline constexpr int kGuardianUpFd = 5;
// The guardian's exit code when its display went away: the program's own connections find that too, and say
// it; any other end of a guardian while the program runs leaves the program unguarded.
inline constexpr int kGuardianDisplayGone = 3;
// The name the guardian shows in the process list.
inline constexpr const char* kGuardianName = "velmaron-guard";

}  // namespace vel::platform
