// A platform-theme plugin under the names Qt asks for on a GNOME desktop, which Debian's Qt does not install:
// Qt loads it while the application object is being made.
#include <QObject>

#include "mark_on_load.h"

class PlantedThemePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "theme_plugin.json")
};

#include "theme_plugin.moc"
