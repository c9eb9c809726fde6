// Runs the window's QML component tests (tst_*.qml beside this file) on a private X server with software
// rendering, against the markup and painted items compiled into the program.
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>
#include <cstdio>
#include <cstdlib>

#include "support/xvfb_server.h"

Q_IMPORT_QML_PLUGIN(VelmaronPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The icon sheet a test draws, for a person to look at, goes into the build folder wherever the
        // runner was started from.
        engine->rootContext()->setContextProperty(QStringLiteral("iconSheetPath"), QStringLiteral(VEL_ICON_SHEET));
    }
};

int main(int argc, char** argv) {
    vel::test::XvfbServer server(1280, 800);
    if (!server.ok()) {
        std::fprintf(stderr, "no X server: %s\n", server.error().c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "velmaron_ui", VEL_QML_TESTS, &setup);
}

#include "quick_test_main.moc"
