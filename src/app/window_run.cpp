#include "app/window_run.h"

#include <cstdlib>

#include "app/player_flags.h"
#include "app/report.h"
#include "app/run_embedded_macro.h"
#include "engine/player.h"
#include "platform/x11_display/display_loss.h"
#include "platform/files/program_resources.h"
#include "platform/x11_screen/work_area.h"
#include "vision/capture_mask.h"

namespace vel::player {

WindowRunHooks platformWindowHooks() {
    WindowRunHooks hooks;
    hooks.workArea = [] { return platform::desktopWorkArea(); };
    hooks.iconImage = [] {
        std::vector<std::uint8_t> bytes;
        std::string error;
        platform::readProgramResource("ICON", 1, bytes, error);
        return bytes;
    };
    hooks.maskFromCaptures = [](const Rect& rect) { vision::setCaptureMask(rect); };
    return hooks;
}

bool showPlayerWindow(Player& player, const WindowRunSetUp& setUp, WindowRunHooks hooks,
                      std::function<void()>& closeWindow, std::mutex& closeWindowMutex, RunOutcome& outcome,
                      std::string& error) {
    // A toolkit whose display dies while it starts may crash before anything notices the loss.
    platform::endCrashesOfALostDisplayAsItsLoss();
    ToolkitTroubles troubles;
    // The window's connection alone breaks when the window is killed (xkill): the toolkit then ends the
    // process its own way, and the run's input is let go on the way out (window_host.cpp). When the
    // whole display went, nothing can be let go.
    troubles.connectionTrouble = [] {
        if (!platform::displayReachable()) platform::endForLostDisplay();
    };
    // With its display still there, a toolkit that cannot go on is a window that cannot be shown.
    troubles.cannotGoOn = [&player, name = setUp.macroName](const std::string& reason) {
        report(quoted(name) + " could not show its window: " + reason, platform::BoxIcon::Error, LogLevel::Error);
        player.stop();
        std::_Exit(kExitCannotStart);
    };
    std::unique_ptr<UiToolkit> toolkit = loadUiToolkit(std::move(troubles), error);
    if (!toolkit) return false;
    // Qt replaced the Xlib handlers of the program's own connections with its own when it connected.
    platform::reclaimXlibHandlers();
    {
        std::lock_guard lock(closeWindowMutex);
        closeWindow = [ui = toolkit.get()] {
            ui->post([ui] {
                uiLoopActive.exchange(false);
                ui->quitEventLoop();
            });
        };
    }
    const bool shown = runPlayerWindow(*toolkit, player, setUp, std::move(hooks), outcome, error);
    {
        std::lock_guard lock(closeWindowMutex);
        closeWindow = {};
    }
    return shown;
}

}  // namespace vel::player
