#include "app/box_mode.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/qt_system_folders.h"
#include "platform/processes/box_process.h"
#include "platform/x11_display/xcb_connection_state.h"

namespace vel::player {

namespace {

QMessageBox::Icon qtIcon(platform::BoxIcon icon) {
    switch (icon) {
        case platform::BoxIcon::Warning: return QMessageBox::Warning;
        case platform::BoxIcon::Error: return QMessageBox::Critical;
        case platform::BoxIcon::Question: return QMessageBox::Question;
        case platform::BoxIcon::Information: break;
    }
    return QMessageBox::Information;
}

// For display tests only: where the buttons are, so a test can click them with synthetic input.
void reportButtonCentres(const QMessageBox& box) {
    const char* path = std::getenv("VELMARON_BOX_GEOMETRY");
    if (!path || !*path) return;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    for (QAbstractButton* button : box.buttons()) {
        QPoint centre = button->mapToGlobal(button->rect().center());
        QString role = box.buttonRole(button) == QMessageBox::YesRole ? "yes"
                       : box.buttonRole(button) == QMessageBox::NoRole ? "no"
                                                                       : "ok";
        file.write(QString("%1 %2 %3\n").arg(role).arg(centre.x()).arg(centre.y()).toUtf8());
    }
}

const BoxDisplayLoss* displayLoss = nullptr;
// While the application object is being made the toolkit is connecting, and its connection cannot be asked.
bool toolkitConnecting = false;

bool toolkitConnectionBroken() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr && platform::isXcbConnectionBroken(x11->connection());
}

bool displayLost() {
    if (displayLoss->gone() || toolkitConnectionBroken()) return true;
    if (!toolkitConnecting) return false;
    // A server that shuts down closes its connections one after another: the child's watch may learn of it
    // a moment after the toolkit's connection did.
    for (int wait = 0; wait < 10; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (displayLoss->gone()) return true;
    }
    return false;
}

// The box child speaks through its exit code alone: the player says what went wrong, and the toolkit's own
// lines (no display to connect to, a display that went away) would only sit beside the player's. On a broken
// connection the toolkit warns and then ends the process its own way (Xlib's line, exit() under its
// half-made objects); a fatal error aborts, which leaves a core. Its complaint is the last word before
// either, so that is where the child ends, quietly and with its code.
void keepTheToolkitQuiet(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (displayLost()) displayLoss->end();
    if (type == QtFatalMsg) std::_Exit(platform::kBoxExitNotShown);
}

}  // namespace

int runBoxMode(int argc, char** argv, const BoxDisplayLoss& loss) {
    platform::BoxRequest request;
    if (!platform::readBoxRequest(request)) return platform::kBoxExitNo;

    displayLoss = &loss;
    qInstallMessageHandler(keepTheToolkitQuiet);
    // Should the toolkit still end the process its own way, exit() does not get to run the destructors of its
    // half-made objects on a display that has gone.
    std::atexit([] {
        if (displayLoss->gone()) displayLoss->end();
    });
    keepQtToTheSystemFolders();
    toolkitConnecting = true;
    QApplication app(argc, argv);
    toolkitConnecting = false;
    // The toolkit put its own Xlib handler in place while connecting.
    platform::endBoxQuietlyWhenTheDisplayGoes();
    QMessageBox box(qtIcon(request.icon), QString::fromUtf8(request.caption), QString::fromUtf8(request.text));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (request.buttons == platform::BoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);  // the close button counts as No
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }

    // The parent holds the other end of the lifeline; when it ends, we end too.
    QSocketNotifier lifeline(platform::kBoxLifelineFd, QSocketNotifier::Read);
    QObject::connect(&lifeline, &QSocketNotifier::activated, &box, [&box] { box.done(QMessageBox::No); });

    QTimer::singleShot(100, &box, [&box] {
        box.raise();
        box.activateWindow();
        reportButtonCentres(box);
    });
    int answer = box.exec();
    bool yes = request.buttons == platform::BoxButtons::YesNo ? answer == QMessageBox::Yes : answer == QMessageBox::Ok;
    return yes ? platform::kBoxExitYes : platform::kBoxExitNo;
}

}  // namespace vel::player
