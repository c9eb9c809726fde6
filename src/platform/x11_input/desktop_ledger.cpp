#include "platform/x11_input/desktop_ledger.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include "platform/processes/child_process.h"

namespace vel::platform {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setBit(std::atomic<uint64_t> (&bits)[4], unsigned index, bool on) {
    const uint64_t mask = uint64_t{1} << (index % 64);
    if (on)
        bits[index / 64 % 4].fetch_or(mask);
    else
        bits[index / 64 % 4].fetch_and(~mask);
}

// A key's bit, and when it last went off: the guardian weighs a key let go only just now against the server.
void noteKeyBit(std::atomic<uint64_t> (&bits)[4], std::atomic<int64_t> (&offNs)[256], unsigned keycode, bool on) {
    if (!on) offNs[keycode].store(nowNs());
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

void DesktopLedger::enableGuardian(std::string program) {
    std::lock_guard lock(startMutex_);
    program_ = std::move(program);
}

LedgerPage& DesktopLedger::changing() {
    LedgerPage* page = page_.load(std::memory_order_acquire);
    if (page == nullptr) {
        start();
        page = page_.load(std::memory_order_acquire);
    }
    page->allPutBack.store(0);
    return *page;
}

// The guardian starts before the first change reaches the server, so that there is never a moment when a
// change of ours has no one to put it back.
void DesktopLedger::start() {
    std::lock_guard lock(startMutex_);
    if (page_.load() != nullptr) return;
    int memoryFd = -1;
    LedgerPage* page = program_.empty() ? nullptr : mapSharedPage(memoryFd);
    const bool shared = page != nullptr;
    if (!shared) page = new LedgerPage();
    // Marked before the guardian starts: it checks the mark first thing, and may well run before we go on.
    page->magic.store(LedgerPage::kMagic);
    if (shared) {
        int lifeline[2];
        if (pipe2(lifeline, O_CLOEXEC) == 0) {
            SpawnOptions options;
            options.dupFds = {{memoryFd, kGuardianLedgerFd}, {lifeline[0], kGuardianLifelineFd}};
            ChildProcess guardian = spawnProcess({program_, kGuardianSwitch}, options, nullptr);
            ::close(lifeline[0]);
            if (guardian.valid()) {
                // Never waited for: it ends with this process, and the system collects it then.
                guardianPid_.store(guardian.release());
                // The write end stays open, unreferenced, until this process ends.
            } else {
                ::close(lifeline[1]);
            }
        }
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
        page.buttonUpNs[button].store(nowNs());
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
    const int64_t now = nowNs();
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

DesktopLedger& desktopLedger() {
    static DesktopLedger ledger;
    return ledger;
}

}  // namespace vel::platform
