#include "app/window_run.h"

#include "app/player_flags.h"
#include "platform/display_loss.h"
#include "platform/program_resources.h"
#include "platform/work_area.h"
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
    std::unique_ptr<UiToolkit> toolkit = loadUiToolkit(error);
    if (!toolkit) return false;
    // Qt replaced the Xlib handlers of the program's own connections with its own when it connected.
    platform::reclaimXlibHandlers();
    // The window's connection alone breaks when the window is killed (xkill): the toolkit then ends the
    // process its own way, and the run's input is let go on the way out (window_host.cpp). When the
    // whole display went, nothing can be let go.
    toolkit->onConnectionBroken([] {
        if (!platform::displayReachable()) platform::endForLostDisplay();
    });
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
