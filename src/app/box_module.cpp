// The message-box module: built as a shared object and stored inside the player program, so that only box
// children load Qt and the player itself starts without it.
#include "app/box_mode.h"

extern "C" __attribute__((visibility("default"))) int velmaron_box_main(int argc, char** argv,
                                                                       const vel::player::BoxDisplayLoss* loss) {
    return vel::player::runBoxMode(argc, argv, *loss);
}
