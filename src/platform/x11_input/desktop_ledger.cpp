#include "platform/x11_input/desktop_ledger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/files/program_resources.h"
#include "platform/processes/child_process.h"
#include "platform/x11_input/desktop_guardian.h"
#include "platform/system/steady_now.h"

namespace vel::platform {

namespace {

void setBit(std::atomic<uint64_t> (&bits)[4], unsigned index, bool on) {
    const uint64_t mask = uint64_t{1} << (index % 64);
    if (on)
        bits[index / 64 % 4].fetch_or(mask);
    else
        bits[index / 64 % 4].fetch_and(~mask);
}

// A key's bit, and when it last went off: the guardian weighs a key let go only just now against the server.
void noteKeyBit(std::atomic<uint64_t> (&bits)[4], std::atomic<int64_t> (&offNs)[256], unsigned keycode, bool on) {
    if (!on) offNs[keycode].store(steadyNowNs());
    setBit(bits, keycode, on);
}

// A page in memory that a child can map too; null when the system refuses.
LedgerPage* mapSharedPage(int& fd) {
    fd = memfd_create("velmaron-desktop-ledger", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, sizeof(LedgerPage)) != 0) {
        ::close(fd);
        fd = -1;
        return nullptr;
    }
    void* memory = mmap(nullptr, sizeof(LedgerPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        fd = -1;
        return nullptr;
    }
    return new (memory) LedgerPage();  // a fresh memfd reads as zeros: every atomic starts at 0
}

}  // namespace

void DesktopLedger::startGuardian(std::string program) {
    {
        std::lock_guard lock(startMutex_);
        program_ = std::move(program);
    }
    start();
}

LedgerPage& DesktopLedger::page() {
    LedgerPage* page = page_.load(std::memory_order_acquire);
    if (page == nullptr) {
        start();
        page = page_.load(std::memory_order_acquire);
    }
    return *page;
}

LedgerPage& DesktopLedger::changing() {
    LedgerPage& page = this->page();
    if (!guardianAwaited_.load(std::memory_order_relaxed)) awaitGuardian();
    page.allPutBack.store(0);
    return page;
}

void DesktopLedger::awaitGuardian() {
    if (Keeper* keeper = keeper_.load(); keeper != nullptr) {
        std::unique_lock wait(keeper->mutex);
        keeper->settled.wait_for(wait, kGuardianStartLimit, [keeper] { return keeper->firstSettled; });
    }
    guardianAwaited_.store(true, std::memory_order_relaxed);
}

namespace {

// The guardian's name in a full process list (its command line): this program's own file, which the user
// started. (Its short name, kGuardianName, it sets itself.)
std::string ownFileName(const std::string& program) {
    char path[4096];
    const ssize_t length = readlink(program.c_str(), path, sizeof path - 1);
    if (length <= 0) return program;
    return std::string(path, static_cast<size_t>(length));
}

void sayUnguarded() {
    static constexpr char kLine[] =
        "velmaron-guard, which puts the desktop back should the player be killed, ended; another one takes its "
        "place\n";
    if (write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
        // Standard error is gone: nothing else to tell it with.
    }
}

}  // namespace

namespace {

// Waits for a guardian's word that it is up: true once said, false when it ended before (end-of-file).
bool guardianSaysItIsUp(int upFd) {
    for (;;) {
        char byte = 0;
        const ssize_t got = read(upFd, &byte, 1);
        if (got >= 0 || errno != EINTR) return got == 1;
    }
}

// A guardian and the read end of the pipe on which it says it is up.
struct StartedGuardian {
    pid_t pid = -1;
    int upFd = -1;
};

// The first guardian is the watch carried in this program's file (guardian_watch/), started from a memory file:
// it links no library, so it is up in well under a millisecond and costs the program's start nothing, where a
// fork of this process copies its page tables and a start of its file loads every library. The watch holds
// the page and the lifeline from the moment it exists, and execs this program's file (kGuardianProgramFd) as
// the guardian proper when there is something to do. None when the program carries no watch.
StartedGuardian spawnWatch(const std::string& program, int memoryFd, int lifelineFd) {
    const int image = memfd_create(kGuardianName, MFD_CLOEXEC);
    if (image < 0) return {};
    std::string error;
    const int programFile = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    StartedGuardian started;
    int up[2] = {-1, -1};
    if (programFile >= 0 && copyProgramResource("GUARDWATCH", 1, image, error) && pipe2(up, O_CLOEXEC) == 0) {
        SpawnOptions options;
        // The kernel opens the file before it closes the descriptors not kept, so the number must be one kept.
        options.executable = "/proc/self/fd/" + std::to_string(kGuardianWatchImageFd);
        options.dupFds = {{memoryFd, kGuardianLedgerFd},
                          {lifelineFd, kGuardianLifelineFd},
                          {up[1], kGuardianUpFd},
                          {programFile, kGuardianProgramFd},
                          {image, kGuardianWatchImageFd}};
        // The command line the guardian proper needs, and the one a user can tell in a full process list.
        ChildProcess watch = spawnProcess({ownFileName(program), kGuardianSwitch}, options, nullptr);
        ::close(up[1]);
        if (watch.valid())
            started = {watch.release(), up[0]};
        else
            ::close(up[0]);
    }
    if (programFile >= 0) ::close(programFile);
    ::close(image);
    return started;
}

// A guardian that took the place of one that ended while the program runs (or the first, when the program
// carries no watch) is the program's own file in guardian mode from the start.
StartedGuardian spawnGuardian(const std::string& program, int memoryFd, int lifelineFd) {
    int up[2];
    if (pipe2(up, O_CLOEXEC) != 0) return {};
    SpawnOptions options;
    options.executable = program;
    options.dupFds = {{memoryFd, kGuardianLedgerFd}, {lifelineFd, kGuardianLifelineFd}, {up[1], kGuardianUpFd}};
    ChildProcess guardian = spawnProcess({ownFileName(program), kGuardianSwitch}, options, nullptr);
    ::close(up[1]);
    if (!guardian.valid()) {
        ::close(up[0]);
        return {};
    }
    return {guardian.release(), up[0]};
}

}  // namespace

// The guardian comes up as the program starts, beside its connection to the X server and the reading of its
// macro, so that the first change rarely waits (changing()). The page exists before the guardian starts, so the
// guardian, once up, finds every change noted so far. A thread of its own starts it, off the program's way,
// then waits for it and starts another should it end while the program runs (killed by the user, or by the
// out-of-memory killer).
void DesktopLedger::start() {
    std::lock_guard lock(startMutex_);
    if (page_.load() != nullptr) return;
    int memoryFd = -1;
    LedgerPage* page = program_.empty() ? nullptr : mapSharedPage(memoryFd);
    const bool shared = page != nullptr;
    if (!shared) page = new LedgerPage();
    // Marked before the guardian starts: it checks the mark first thing. Nothing is changed yet.
    page->magic.store(LedgerPage::kMagic);
    page->allPutBack.store(1);
    int lifeline[2];
    if (shared && pipe2(lifeline, O_CLOEXEC) == 0) {
        // The write end stays open, unreferenced, until this process ends: the guardians see its end then.
        auto* keeper = new Keeper{program_, memoryFd, lifeline[0]};
        keeper_.store(keeper);
        std::thread([keeper] {
            pthread_setname_np(pthread_self(), "vel-guardian");
            const auto settle = [keeper] {
                {
                    std::lock_guard settled(keeper->mutex);
                    keeper->firstSettled = true;
                }
                keeper->settled.notify_all();
            };
            // The watch holds the page and the lifeline once it exists: the first change need not wait for it to
            // be scheduled and say so, which on a busy machine takes milliseconds.
            StartedGuardian guardian = spawnWatch(keeper->program, keeper->memoryFd, keeper->lifelineFd);
            if (guardian.pid > 0) settle();
            for (bool told = false;;) {
                const auto started = std::chrono::steady_clock::now();
                if (guardian.pid <= 0) guardian = spawnGuardian(keeper->program, keeper->memoryFd, keeper->lifelineFd);
                if (guardian.pid <= 0) return settle();
                keeper->pid.store(guardian.pid);
                guardianSaysItIsUp(guardian.upFd);
                ::close(guardian.upFd);
                settle();
                int status = 0;
                while (waitpid(guardian.pid, &status, 0) < 0)
                    if (errno != EINTR) return;
                guardian = {};
                if (WIFEXITED(status) && WEXITSTATUS(status) == kGuardianDisplayGone) return;
                if (!told) sayUnguarded();
                told = true;
                // One that ends as soon as it starts (it cannot reach the display) is not started in a loop.
                if (std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }).detach();
    } else if (shared) {
        ::close(memoryFd);
    }
    page_.store(page, std::memory_order_release);
}

void DesktopLedger::noteKey(unsigned keycode, bool down) {
    if (keycode > 255) return;
    LedgerPage& page = changing();
    noteKeyBit(page.keysDown, page.keyUpNs, keycode, down);
}

void DesktopLedger::noteButton(unsigned button, bool down) {
    if (button == 0 || button >= LedgerPage::kButtons) return;
    LedgerPage& page = changing();
    const uint32_t mask = 1u << button;
    if (down) {
        page.buttonsDown.fetch_or(mask);
    } else {
        page.buttonUpNs[button].store(steadyNowNs());
        page.buttonsDown.fetch_and(~mask);
    }
}

void DesktopLedger::noteAutoRepeatOff(unsigned keycode, bool off) {
    if (keycode > 255) return;
    LedgerPage& page = changing();
    noteKeyBit(page.repeatOff, page.repeatBackNs, keycode, off);
}

void DesktopLedger::noteBorrowed(unsigned keycode, uint32_t keysym) {
    if (keycode > 255) return;
    LedgerPage& page = changing();
    page.returnedNs[keycode].store(0);
    page.borrowedKeysym[keycode].store(keysym);
}

void DesktopLedger::noteAllReturned() {
    LedgerPage* page = page_.load(std::memory_order_acquire);
    if (page == nullptr) return;
    const int64_t now = steadyNowNs();
    for (unsigned keycode = 0; keycode < 256; ++keycode)
        if (page->borrowedKeysym[keycode].load() != 0 && page->returnedNs[keycode].load() == 0)
            page->returnedNs[keycode].store(now);
}

void DesktopLedger::noteLiftHolder(uint64_t window, uint64_t token) {
    if (window == 0 && page_.load() == nullptr) return;
    LedgerPage& page = changing();
    page.liftToken.store(token);
    page.liftHolder.store(window);
}

void DesktopLedger::noteStateSetAside(unsigned unlockedMods, int group) {
    LedgerPage& page = changing();
    page.unlockedMods.store(unlockedMods);
    page.textGroup.store(group);
    page.stateSetAside.store(1);
}

void DesktopLedger::noteStateBack() {
    LedgerPage* page = page_.load(std::memory_order_acquire);
    if (page != nullptr) page->stateSetAside.store(0);
}

void DesktopLedger::noteAllPutBack() {
    LedgerPage* page = page_.load(std::memory_order_acquire);
    if (page == nullptr) return;
    // The server has handled every release: nothing of the past is left to doubt.
    for (int i = 0; i < 4; ++i) {
        page->keysDown[i].store(0);
        page->repeatOff[i].store(0);
    }
    for (unsigned keycode = 0; keycode < 256; ++keycode) {
        page->keyUpNs[keycode].store(0);
        page->repeatBackNs[keycode].store(0);
        page->borrowedKeysym[keycode].store(0);
        page->returnedNs[keycode].store(0);
    }
    page->buttonsDown.store(0);
    for (auto& at : page->buttonUpNs) at.store(0);
    page->stateSetAside.store(0);
    page->allPutBack.store(1);
}

void DesktopLedger::noteHotkeyClient(uint64_t window) {
    if (window == 0 && page_.load() == nullptr) return;
    LedgerPage& page = this->page();
    page.holdPress.store(0);
    // A connection taken again after a stop from the terminal is alive now, not as silent as before the stop.
    if (window != 0) page.hotkeyBeatNs.store(steadyNowNs(), std::memory_order_relaxed);
    page.hotkeyClient.store(window);
}

uint64_t DesktopLedger::hotkeyClient() const {
    const LedgerPage* page = page_.load(std::memory_order_acquire);
    return page != nullptr && page->hotkeysTakenBack.load() == 0 ? page->hotkeyClient.load() : 0;
}

void DesktopLedger::noteHotkeysAlive(int thread) {
    LedgerPage& page = this->page();
    page.hotkeyThread.store(thread, std::memory_order_relaxed);
    page.hotkeyBeatNs.store(steadyNowNs(), std::memory_order_relaxed);
}

void DesktopLedger::noteHotkey(unsigned keycode, bool grabbed) {
    if (keycode > 255) return;
    setBit(page().hotkeys, keycode, grabbed);
}

void DesktopLedger::noteHotkeyAnswered(unsigned long time) {
    LedgerPage& page = this->page();
    const uint64_t answered = LedgerPage::kNoted | static_cast<uint32_t>(time);
    // Presses are answered in the server's order, but a press the hold answered may be noted after a later one.
    uint64_t before = page.pressAnswered.load();
    while ((before & LedgerPage::kNoted) == 0 ||
           static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(before)) > 0) {
        if (page.pressAnswered.compare_exchange_weak(before, answered)) break;
    }
}

void DesktopLedger::noteKeyboardHeld(bool held, unsigned long time) {
    if (held) noteHotkeyAnswered(time);
    page().holdPress.store(held ? LedgerPage::kNoted | static_cast<uint32_t>(time) : 0);
}

bool DesktopLedger::hotkeysTakenBack() const {
    const LedgerPage* page = page_.load(std::memory_order_acquire);
    return page != nullptr && page->hotkeysTakenBack.load() != 0;
}

DesktopLedger& desktopLedger() {
    static DesktopLedger ledger;
    return ledger;
}

}  // namespace vel::platform
