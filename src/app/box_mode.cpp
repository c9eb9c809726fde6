#include "app/box_mode.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "platform/processes/box_process.h"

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

// The box child speaks through its exit code alone: the player says what went wrong, and the toolkit's own
// lines (no display to connect to, a display that went away) would only sit beside the player's. A fatal
// error of the toolkit ends the child with a code instead of the abort that follows it, which leaves a core.
void keepTheToolkitQuiet(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) std::_Exit(platform::kBoxExitNotShown);
}

}  // namespace

int runBoxMode(int argc, char** argv) {
    platform::BoxRequest request;
    if (!platform::readBoxRequest(request)) return platform::kBoxExitNo;

    qInstallMessageHandler(keepTheToolkitQuiet);
    QApplication app(argc, argv);
    // Whichever of the toolkit's connections finds the display gone first, the child ends quietly.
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
