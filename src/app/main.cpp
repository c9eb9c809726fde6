// The player program: plays the macro sealed inside its own program file.
#include <string>

#include "app/box_launch.h"
#include "app/command_line.h"
#include "app/display_loss_end.h"
#include "app/display_set_up.h"
#include "app/ocr_engine_start.h"
#include "app/player_window.h"
#include "app/report.h"
#include "app/run_embedded_macro.h"
#include "macro/macro_document.h"
#include "platform/x11_input/desktop_guardian.h"
#include "platform/x11_input/desktop_ledger.h"
#include "platform/system/heap_tuning.h"

int main(int argc, char** argv) {
    // A box child of a running player: nothing else of the player may start in it.
    if (vel::player::isBoxMode(argc, argv)) return vel::player::runStoredBoxModule(argc, argv);
    // Likewise the guardian that puts the desktop back should this player end without doing so itself.
    if (argc >= 2 && std::string(argv[1]) == vel::platform::kGuardianSwitch) return vel::platform::runDesktopGuardian();

    vel::player::limitTesseractThreads();  // before any thread starts
    vel::player::reserveQtPluginPathVariable();  // likewise
    vel::platform::keepLargeBuffersInHeap();
    const vel::player::Switches switches = vel::player::parseSwitches(argc, argv);
    // Up by the time the macro makes its first change: its start overlaps the connection and the decryption.
    vel::platform::desktopLedger().startGuardian("/proc/self/exe");
    std::string error;
    // Armed before the first connection: from then on a display that goes away ends the player at once.
    vel::player::endWithTheDisplay("Macro");
    {
        // Connecting to X takes about as long as reading and decrypting the macro: both at once.
        vel::player::DisplaySetUp display;
        std::string document = vel::loadEmbeddedMacro(&error);
        if (!document.empty())
            return vel::player::runEmbeddedMacro(display, std::move(document), switches.silent, switches.controls,
                                                 switches.run, switches.verbose);
    }
    if (!error.empty()) {
        vel::player::showPlainBox(error, vel::platform::BoxIcon::Error);
        return vel::player::kExitNoMacro;
    }
    vel::player::showPlainBox(
        "This is the Velmaron player template and it has no macro in it.\n\n"
        "Use \"Export as Program\" in Velmaron to make a runnable copy.",
        vel::platform::BoxIcon::Information);
    return vel::player::kExitNoMacro;
}
