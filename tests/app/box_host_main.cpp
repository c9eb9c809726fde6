// A stand-in for the player program in box tests: it only knows the box mode, linked in directly.
#include "app/box_launch.h"
#include "app/box_mode.h"
#include "platform/processes/box_process.h"
#include "platform/x11_display/display_loss.h"

int main(int argc, char** argv) {
    if (vel::player::isBoxMode(argc, argv)) {
        if (!vel::platform::prepareBoxForTheDisplaysLoss()) return vel::platform::kBoxExitNotShown;
        static const vel::player::BoxDisplayLoss loss{vel::platform::watchedDisplayGone,
                                                      [] { vel::platform::endForLostDisplay(); }};
        return vel::player::runBoxMode(argc, argv, loss);
    }
    return 2;
}
