#include "app/display_loss_end.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "app/report.h"
#include "app/run_embedded_macro.h"
#include "foundation/logger.h"
#include "platform/x11_display/display_loss.h"

namespace vel::player {

namespace {

// Made before the display can go, so the farewell builds nothing. Every line made stays, as a farewell may
// be reading an earlier one, and none is ever destroyed: the farewell may run while the process exits.
std::mutex linesMutex;
std::deque<std::string>* lines = new std::deque<std::string>;
std::atomic<const std::string*> lastLine{nullptr};

void sayTheDisplayWentAway() {
    const std::string* line = lastLine.load();
    if (line == nullptr) return;
    log(LogLevel::Error, *line);
    std::fwrite(line->data(), 1, line->size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void endWithTheDisplay(const std::string& macroName) {
    {
        std::lock_guard lock(linesMutex);
        lines->push_back(quoted(macroName) + " stopped: " + kDisplayWentAway);
        lastLine.store(&lines->back());
    }
    platform::setDisplayLossEnd(sayTheDisplayWentAway, kExitRunFailed);
}

}  // namespace vel::player
