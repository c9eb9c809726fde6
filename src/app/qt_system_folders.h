#pragma once

#include <QStringList>

namespace vel::player {

// The folders Qt loads code from. Left to itself, Qt also looks in the folder of the program file for its
// plugins (platforms, platform themes, input contexts, image formats, styles, icon engines), for a qt.conf
// that points its folders elsewhere and for QML modules, ahead of the system's own. A sealed player is one
// file kept in Downloads or /tmp beside whatever else is there, and nothing there may run inside it: the
// player's Qt loads plugins only from the system's Qt folders and the folders the user names in
// QT_PLUGIN_PATH, and QML modules only from the system's and those the user names in QML_IMPORT_PATH or
// QML2_IMPORT_PATH, as the player names no folder to search for libraries either. A folder the user names is
// searched even when it is the program's own.

// Call before the application object exists, on the thread that makes it. Changes QT_PLUGIN_PATH for a
// moment: in a process with other threads, it must already be set (see reserveQtPluginPathVariable).
void keepQtToTheSystemFolders();

// A QML engine's import paths without the program's folder, which the engine puts first of all, unless the user
// names that folder in QML_IMPORT_PATH or QML2_IMPORT_PATH.
QStringList importPathsWithoutTheProgramFolder(const QStringList& paths);

}  // namespace vel::player
