#pragma once

#include <string>

namespace vel::player {

// Qt loads its platform plugin (and with it libQt6XcbQpa and the xcb libraries) itself, past the checks the
// player makes of its own modules: a damaged library among them would kill the window or the box child by
// SIGBUS as Qt starts. "Qt's platform plugin cannot load: <library> is damaged (...)" for the first one cut
// short in the plugin Qt would take (QT_QPA_PLATFORM's first, else xcb) in the system's Qt plugin folder or
// one the user names in QT_PLUGIN_PATH; "" when all are whole or there is no such plugin (Qt then says so).
std::string damagedQtPlatformPlugin();

}  // namespace vel::player
