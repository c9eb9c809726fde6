#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/x11_input/guardian_start.h"
#include "platform/x11_input/ledger_page.h"

namespace vel::platform {

// The program's ledger. Notes are cheap (a few atomic operations) and may come from any thread. startGuardian()
// makes the shared page and starts the guardian as the program starts (its watch, which is up within a
// millisecond, beside the program's own connection to the X server and the reading of its macro); the first
// change there is to put back waits only until the guardian exists.
// Without startGuardian() the first note makes the page, kept in this process only. A guardian that ends while
// the program runs is reported once on standard error and replaced by one started from the program's file.
class DesktopLedger {
public:
    // A first change waits no longer for a guardian that is slow to come up (a machine under heavy load): it
    // reads the page when it comes, and puts back what was noted before.
    static constexpr std::chrono::milliseconds kGuardianStartLimit{2000};

    // Starts the guardian that watches this process; `program` (this program's file, whose guardian mode is
    // kGuardianSwitch) is what the guardian proper runs. Once, before any note. Tests, which run programs of
    // their own, keep the ledger in their process only.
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
        // Set once the first guardian exists (the watch) or said it is up, or none could start.
        std::mutex mutex;
        std::condition_variable settled;
        bool firstSettled = false;
    };

    LedgerPage& page();
    LedgerPage& changing();
    void start();
    // The first change waits until the first guardian exists (the watch), or for the word of one started from
    // the program file (when the program carries no watch).
    void awaitGuardian();

    std::mutex startMutex_;
    std::string program_;
    std::atomic<LedgerPage*> page_{nullptr};
    std::atomic<Keeper*> keeper_{nullptr};
    std::atomic<bool> guardianAwaited_{false};  // so that every later change costs one load only
};

DesktopLedger& desktopLedger();

}  // namespace vel::platform
