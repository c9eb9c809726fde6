// The guardian's watch: the first guardian of every player, started beside it as it starts. It holds the ledger's
// page and the lifeline from the moment it exists, so the player's first change needs no wait, and costs the
// player's start next to nothing: it is a few kilobytes with no library to load, and it connects to nothing.
// While the player runs and answers its hot keys it only waits; once there is something to do (the player ended
// with changes noted, or it holds hot keys it cannot answer) it becomes the guardian proper by starting the
// program's own file in guardian mode, with the same descriptors (desktop_guardian.h).
#include "platform/guardian_watch/bare_system.h"
#include "platform/x11_input/guardian_start.h"
#include "platform/x11_input/hotkey_thread_signs.h"
#include "platform/x11_input/ledger_page.h"

namespace vel::platform {
namespace {

struct WaitedFd {
    int fd;
    short events;
    short returned;
};
constexpr short kReadable = 1;  // POLLIN

// Waits until the player ended (true), or holds hot keys it cannot answer (false).
bool waitForSomethingToDo(const LedgerPage& page, int player) {
    for (;;) {
        WaitedFd lifeline{kGuardianLifelineFd, kReadable, 0};
        const long ready = bare::poll(&lifeline, 1, HotkeyThreadSigns::kReadEveryMs);
        if (ready < 0 && ready != bare::kInterrupted) return true;
        if (ready > 0) {
            char byte = 0;
            const long got = bare::read(kGuardianLifelineFd, &byte, 1);
            if (got == 0 || (got < 0 && got != bare::kInterrupted)) return true;
        }
        if (HotkeyThreadSigns::hotkeysNeedFreeing(player, page, bare::steadyNowNs())) return false;
    }
}

int watch(char* const* argv, char* const* envp) {
    bare::setName(kGuardianName);
    bare::refuseCoreDumps();
    // The player may be gone before the word that we are up is said.
    bare::ignoreBrokenPipes();
    bare::close(kGuardianWatchImageFd);
    bare::closeOnExecute(kGuardianProgramFd);
    const int player = static_cast<int>(bare::parentId());
    const auto* page = static_cast<const LedgerPage*>(bare::mapShared(kGuardianLedgerFd, sizeof(LedgerPage)));
    if (page == nullptr || page->magic.load() != LedgerPage::kMagic) return 1;
    const char up = 1;
    bare::write(kGuardianUpFd, &up, 1);
    bare::close(kGuardianUpFd);

    const bool playerEnded = waitForSomethingToDo(*page, player);
    if (playerEnded && page->allPutBack.load() != 0) return 0;
    // The guardian proper finds the lifeline and the page as we had them, and this process's id, which the
    // player waits for.
    bare::executeFile(kGuardianProgramFd, argv, envp);
    return 1;
}

}  // namespace
}  // namespace vel::platform

// The kernel starts us with the stack holding argc, the arguments, a null, the environment and a null.
extern "C" [[noreturn]] void watchStart(long* stack) {
    const long count = stack[0];
    char** argv = reinterpret_cast<char**>(stack + 1);
    vel::platform::bare::exitNow(vel::platform::watch(argv, argv + count + 1));
}

__asm__(
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "    xor %rbp, %rbp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call watchStart\n"
    "    hlt\n");
