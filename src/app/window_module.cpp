// The window module: the player window and Qt Quick behind it, built as a shared object and stored inside
// the player program, so only a player that shows its window loads Qt.
#include <utility>

#include "app/qt_player_window.h"

extern "C" __attribute__((visibility("default"))) vel::player::UiToolkit* velmaron_window_toolkit(
    vel::player::ToolkitTroubles* troubles) {
    return new vel::player::QtUiToolkit(std::move(*troubles));
}
