#include "app/display_loss_end.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "app/report.h"
#include "app/run_embedded_macro.h"
#include "platform/files/descriptor_io.h"
#include "platform/x11_display/display_loss.h"
#include "platform/x11_input/desktop_ledger.h"

namespace vel::player {

namespace {

// Made before the display can go, so the farewell builds nothing: it may run in a signal handler (a crash after
// the display went away), where only async-signal-safe calls may be made. No allocation, no stdio (whose lock a
// crashed thread may hold), no log (its sinks lock and allocate): one write(2) of a line made beforehand. Every
// line made stays, as a farewell may be reading an earlier one, and none is ever destroyed: the farewell may run
// while the process exits.
std::mutex linesMutex;
std::deque<std::string>* lines = new std::deque<std::string>;
std::atomic<const std::string*> lastLine{nullptr};
std::atomic<const std::string*> lastCutLine{nullptr};

void say(const std::string* line) {
    if (line == nullptr) return;
    platform::writeAllToStandardError(line->data(), line->size());
}

void sayTheDisplayWentAway() { say(lastLine.load()); }
void sayTheHotkeysWereTaken() { say(lastCutLine.load()); }
bool hotkeysTaken() { return platform::desktopLedger().hotkeysTakenBack(); }

}  // namespace

void endWithTheDisplay(const std::string& macroName) {
    {
        std::lock_guard lock(linesMutex);
        lines->push_back(quoted(macroName) + " stopped: " + kDisplayWentAway + "\n");
        lastLine.store(&lines->back());
        lines->push_back(quoted(macroName) + " stopped: " + kHotkeysTakenBack + "\n");
        lastCutLine.store(&lines->back());
    }
    platform::setDisplayLossEnd(sayTheDisplayWentAway, kExitRunFailed);
    // Stopped by the user's hot key in effect, though the player could not answer it: a stop, not a failure.
    platform::setCutConnectionEnd(hotkeysTaken, sayTheHotkeysWereTaken, kExitOk);
}

}  // namespace vel::player
