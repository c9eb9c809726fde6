// A stand-in for the player program in box tests: it only knows the box mode, linked in directly.
#include "app/box_launch.h"
#include "app/box_mode.h"

int main(int argc, char** argv) {
    if (vel::player::isBoxMode(argc, argv)) return vel::player::runBoxMode(argc, argv);
    return 2;
}
