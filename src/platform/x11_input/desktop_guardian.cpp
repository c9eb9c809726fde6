#include "platform/x11_input/desktop_guardian.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/system/steady_now.h"
#include "platform/x11_display/display_loss.h"
#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/hotkey_thread_signs.h"
#include "platform/x11_input/x11_keymap_loan.h"
#include "platform/x11_input/x11_modifier_map.h"
#include "platform/x11_input/x11_server_actions.h"
#include "platform/x11_input/x11_unanswered_hotkeys.h"

namespace vel::platform {

namespace {

// The server may still be working through requests the parent wrote just before it ended; acting after them
// keeps a late press of the parent's from landing after our release of it.
constexpr auto kParentsLastRequests = std::chrono::milliseconds(100);
// Clients look a keystroke up in the keymap of the moment they read it: the borrowed keycodes go back a little
// after the last keystrokes, and the keys are let go once more then, for a press that came in later still.
constexpr auto kBorrowedSettle = std::chrono::milliseconds(250);

class Restorer {
public:
    Restorer(Display* display, const LedgerPage& page) : display_(display), page_(page), now_(steadyNowNs()) {}

    void releaseKeysAndButtons() {
        char keys[32];
        XQueryKeymap(display_, keys);
        const KeycodeModifiers modifierBits = readKeycodeModifiers(display_);
        // Modifiers last, so that no key of ours is seen with a modifier it was not typed with.
        for (bool modifiers : {false, true}) {
            for (unsigned keycode = 8; keycode < 256; ++keycode) {
                const bool isModifier = modifierBits[keycode] != 0;
                if (keyBitSet(keys, keycode) && isModifier == modifiers && ours(page_.keysDown, page_.keyUpNs, keycode))
                    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
            }
        }
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
        const uint32_t held = page_.buttonsDown.load();
        for (unsigned button = 1; button < LedgerPage::kButtons; ++button) {
            const bool mine = ((held >> button) & 1) != 0 || recent(page_.buttonUpNs[button].load());
            // The server tells the state of the first five buttons only.
            const bool down = button <= 5 ? (mask & (Button1Mask << (button - 1))) != 0 : ((held >> button) & 1) != 0;
            if (mine && down) XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
        XSync(display_, False);
    }

    void turnAutoRepeatOn() {
        for (unsigned keycode = 8; keycode < 256; ++keycode) {
            if (!ours(page_.repeatOff, page_.repeatBackNs, keycode)) continue;
            XKeyboardControl control{};
            control.key = static_cast<int>(keycode);
            control.auto_repeat_mode = AutoRepeatModeOn;
            XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
        }
        XSync(display_, False);
    }

    // A text cut short leaves Caps Lock (or Shift Lock) off and maybe another layout group locked.
    void bringTextStateBack() {
        if (page_.stateSetAside.load() == 0) return;
        if (const int group = page_.textGroup.load(); group >= 0)
            XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group));
        if (const unsigned mods = page_.unlockedMods.load(); mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, mods, mods);
        XSync(display_, False);
    }

    // Only keycodes that still carry the parent's character go back to having none.
    void giveBorrowedKeycodesBack() {
        giveKeycodesBack(display_, [&](unsigned keycode) -> KeySym {
            const int64_t returned = page_.returnedNs[keycode].load();
            return returned != 0 && !recent(returned) ? NoSymbol : page_.borrowedKeysym[keycode].load();
        });
        XSync(display_, False);
    }

private:
    bool recent(int64_t at) const { return at != 0 && now_ - at < LedgerPage::kRecentNs; }
    bool ours(const std::atomic<uint64_t> (&bits)[4], const std::atomic<int64_t> (&since)[256], unsigned keycode) const {
        return ledgerBit(bits, keycode) || recent(since[keycode].load());
    }

    Display* display_;
    const LedgerPage& page_;
    int64_t now_;
};

// True once the parent has ended; false when waiting failed. Meanwhile frees the keyboard from a parent that
// leaves a press of its hot keys unanswered.
bool waitForParentsEnd(Display* display, UnansweredHotkeys& hotkeys) {
    for (;;) {
        pollfd fds[2] = {{kGuardianLifelineFd, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        if (XPending(display) == 0 && poll(fds, 2, hotkeys.msUntilDue()) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Reading finds a closed connection, which ends this process (display_loss.h).
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            hotkeys.take(event);
        }
        hotkeys.checkDue();
        if (fds[0].revents != 0) {
            char byte = 0;
            const ssize_t got = read(kGuardianLifelineFd, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
    }
}

enum class Quiet { ParentEnded, PlayerCannotAnswer, Failed };

// Waits, with no connection to the display, until the parent ends or leaves its hot keys unwatched by itself:
// the connection waits until there is something to do on the display, so that a guardian is up within
// moments of the player's start and its connection costs the player's first steps nothing.
Quiet waitQuietly(const LedgerPage& page, int player) {
    for (;;) {
        pollfd lifeline{kGuardianLifelineFd, POLLIN, 0};
        const int ready = poll(&lifeline, 1, HotkeyThreadSigns::kReadEveryMs);
        if (ready < 0 && errno != EINTR) return Quiet::Failed;
        if (ready > 0) {
            char byte = 0;
            const ssize_t got = read(kGuardianLifelineFd, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return Quiet::ParentEnded;
        }
        if (HotkeyThreadSigns::hotkeysNeedFreeing(player, page, steadyNowNs())) return Quiet::PlayerCannotAnswer;
    }
}

// Tells the player that everything from now on is guarded: its first change waits for this word.
void sayUp() {
    const char up = 1;
    if (write(kGuardianUpFd, &up, 1) < 0) {
        // The player ended meanwhile: the lifeline says so too.
    }
    ::close(kGuardianUpFd);
}

}  // namespace

int runDesktopGuardian() {
    const int player = static_cast<int>(getppid());
    // A name the user can tell in the process list, rather than that of the link it was started through.
    prctl(PR_SET_NAME, kGuardianName);
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Writable for the notes of a cut only: the hot keys taken back, and their connection forgotten
    // (x11_unanswered_hotkeys.h).
    void* memory = mmap(nullptr, sizeof(LedgerPage), PROT_READ | PROT_WRITE, MAP_SHARED, kGuardianLedgerFd, 0);
    ::close(kGuardianLedgerFd);
    if (memory == MAP_FAILED) return 1;
    auto& page = *static_cast<LedgerPage*>(memory);
    if (page.magic.load() != LedgerPage::kMagic) return 1;

    prepareXlib();
    setDisplayLossEnd(nullptr, kGuardianDisplayGone);
    // Up once it can put back, which needs the page and the lifeline only.
    sayUp();
    const Quiet quiet = waitQuietly(page, player);
    if (quiet == Quiet::Failed) return 1;
    // The parent's last requests are handled by then (counted from its end, which may come later).
    auto lastRequestsHandled = std::chrono::steady_clock::now() + kParentsLastRequests;
    Display* display = XOpenDisplay(nullptr);
    // A display that cannot be reached has nothing left to put back on, and another guardian would find the same:
    // the player is told so, not that its guardian ended.
    if (display == nullptr) return kGuardianDisplayGone;
    // Our releases must get through while another client holds the server.
    XTestGrabControl(display, True);
    bool parentEnded = quiet == Quiet::ParentEnded;
    if (!parentEnded) {
        UnansweredHotkeys hotkeys(display, page, player);
        parentEnded = waitForParentsEnd(display, hotkeys);
        lastRequestsHandled = std::chrono::steady_clock::now() + kParentsLastRequests;
    }
    if (parentEnded && page.allPutBack.load() == 0) {
        std::this_thread::sleep_until(lastRequestsHandled);
        X11ErrorTrap trap(display);
        Restorer restorer(display, page);
        restorer.releaseKeysAndButtons();
        restorer.turnAutoRepeatOn();
        restorer.bringTextStateBack();
        releaseLiftHolder(display, page.liftHolder.load(), page.liftToken.load());
        std::this_thread::sleep_for(kBorrowedSettle);
        restorer.releaseKeysAndButtons();
        restorer.giveBorrowedKeycodesBack();
        trap.sync();
    }
    XCloseDisplay(display);
    return 0;
}

}  // namespace vel::platform
