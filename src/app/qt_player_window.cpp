#include "app/qt_player_window.h"

#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QStringList>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdlib>

#include "app/qt_system_folders.h"
#include "platform/x11_display/xcb_connection_state.h"
#include "platform/x11_display/xcb_window_events.h"

Q_IMPORT_QML_PLUGIN(VelmaronPlugin)

namespace vel::player {

namespace {

QString qt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Qt 6.4 has no switch for the colour scheme itself: the application palette stands for it.
void applyColourScheme(bool dark) {
    if (!dark) {
        QGuiApplication::setPalette(QPalette());
        return;
    }
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x14, 0x16, 0x1A));
    palette.setColor(QPalette::WindowText, QColor(0xE6, 0xE8, 0xEC));
    palette.setColor(QPalette::Base, QColor(0x1B, 0x1E, 0x24));
    palette.setColor(QPalette::Text, QColor(0xE6, 0xE8, 0xEC));
    palette.setColor(QPalette::Button, QColor(0x1B, 0x1E, 0x24));
    palette.setColor(QPalette::ButtonText, QColor(0xE6, 0xE8, 0xEC));
    QGuiApplication::setPalette(palette);
}

// Qt's xcb plugin, on finding its connection broken, warns and then calls exit() on the UI thread, which
// would run the program's static destructors under its other threads; a display that cannot be connected to,
// or that goes while Qt starts, brings a fatal error, which aborts with a core. Its warnings are the last word
// before either, so they are where the program takes over.
ToolkitTroubles troubles;
QtMessageHandler previousMessageHandler = nullptr;
// While the application object is being made, Qt is connecting: any complaint may be about the display, and
// the connection cannot be asked yet.
bool connecting = false;

bool qtConnectionBroken() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr && platform::isXcbConnectionBroken(x11->connection());
}

void watchToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool complaint = type != QtDebugMsg && type != QtInfoMsg;
    if (complaint && troubles.connectionTrouble && (connecting || type == QtFatalMsg || qtConnectionBroken()))
        troubles.connectionTrouble();
    if (type == QtFatalMsg && troubles.cannotGoOn) troubles.cannotGoOn(message.toStdString());
    if (previousMessageHandler) previousMessageHandler(type, context, message);
}

// A QML module that is not installed fails every file that imports it, each error naming its own file: the
// user needs the reason once.
std::string distinctReasons(const QList<QQmlError>& errors) {
    QStringList reasons;
    for (const QQmlError& error : errors) {
        const QString reason = error.description().trimmed();
        if (!reason.isEmpty() && !reasons.contains(reason)) reasons.append(reason);
    }
    return reasons.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

void WindowSignals::onRunClicked() {
    if (runClicked) runClicked();
}
void WindowSignals::onPauseClicked() {
    if (pauseClicked) pauseClicked();
}
void WindowSignals::onStopClicked() {
    if (stopClicked) stopClicked();
}
void WindowSignals::onRepeatStep(int delta) {
    if (repeatStep) repeatStep(delta);
}
void WindowSignals::onSpeedStep(int delta) {
    if (speedStep) speedStep(delta);
}
void WindowSignals::onDarkChanged() {
    if (auto* window = qobject_cast<QQuickWindow*>(sender())) applyColourScheme(window->property("dark").toBool());
}

bool WindowSignals::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    const bool hide = closeRequested ? closeRequested() : true;
    // Ignoring the event keeps the window alive: hiding is not destroying, and a later show shows it again.
    event->ignore();
    if (hide) static_cast<QWindow*>(watched)->hide();
    return true;
}

bool WindowSignals::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (window == nullptr || window->handle() == nullptr) return false;
    const std::string_view type(eventType.constData(), static_cast<size_t>(eventType.size()));
    if (!platform::isWindowDestroyedEvent(type, message, window->winId())) return false;
    if (closeRequested) closeRequested();
    return false;
}

QtPlayerWindow::QtPlayerWindow(std::unique_ptr<QQmlEngine> engine, QQuickWindow* window)
    : engine_(std::move(engine)), window_(window) {
    QObject::connect(window_, SIGNAL(run_clicked()), &signals_, SLOT(onRunClicked()));
    QObject::connect(window_, SIGNAL(pause_clicked()), &signals_, SLOT(onPauseClicked()));
    QObject::connect(window_, SIGNAL(stop_clicked()), &signals_, SLOT(onStopClicked()));
    QObject::connect(window_, SIGNAL(repeat_step(int)), &signals_, SLOT(onRepeatStep(int)));
    QObject::connect(window_, SIGNAL(speed_step(int)), &signals_, SLOT(onSpeedStep(int)));
    QObject::connect(window_, SIGNAL(darkChanged()), &signals_, SLOT(onDarkChanged()));
    window_->installEventFilter(&signals_);
    signals_.window = window_;
    QCoreApplication::instance()->installNativeEventFilter(&signals_);
    applyColourScheme(window_->property("dark").toBool());
    // For display tests and benchmarks only: a file that learns of the first frame, where the controls are
    // and every status line, so a test can click the controls with synthetic input and follow the run.
    testLogPath_ = qEnvironmentVariable("VELMARON_WINDOW_LOG");
    if (!testLogPath_.isEmpty())
        QObject::connect(window_, &QQuickWindow::frameSwapped, &signals_, [this] { logFirstFrame(); });
}

void QtPlayerWindow::testLog(const QString& line) {
    QFile file(testLogPath_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write((line + QLatin1Char('\n')).toUtf8());
}

void QtPlayerWindow::logFirstFrame() {
    if (frameLogged_) return;
    frameLogged_ = true;
    const std::pair<const char*, const char*> controls[] = {
        {"run", nullptr},    {"pause", nullptr}, {"stop", nullptr},  {"repeat", "up"},
        {"repeat", "down"}, {"speed", "up"},    {"speed", "down"},
    };
    for (const auto& [name, arrow] : controls) {
        auto* item = window_->findChild<QQuickItem*>(QLatin1String(name));
        if (item && arrow) item = item->findChild<QQuickItem*>(QLatin1String(arrow));
        if (!item) continue;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        testLog(QStringLiteral("control|%1%2|%3|%4")
                    .arg(QLatin1String(name), arrow ? QStringLiteral("-") + QLatin1String(arrow) : QString())
                    .arg(qRound(centre.x()))
                    .arg(qRound(centre.y())));
    }
    testLog(QStringLiteral("frame"));
}

QtPlayerWindow::~QtPlayerWindow() {
    QCoreApplication::instance()->removeNativeEventFilter(&signals_);
    window_->removeEventFilter(&signals_);
    delete window_;
}

void QtPlayerWindow::write(const char* name, const QVariant& value) {
    // QML notifies only on a change, so writing the same value again is free.
    window_->setProperty(name, value);
}

void QtPlayerWindow::set_dark(bool dark) { write("dark", dark); }
void QtPlayerWindow::set_running(bool running) { write("running", running); }
void QtPlayerWindow::set_paused(bool paused) { write("paused", paused); }
void QtPlayerWindow::set_title(const std::string& title) { window_->setTitle(qt(title)); }
void QtPlayerWindow::set_status_text(const std::string& text) {
    if (!testLogPath_.isEmpty() && window_->property("status_text").toString() != qt(text))
        testLog(QStringLiteral("status|") + qt(text));
    write("status_text", qt(text));
}
void QtPlayerWindow::set_repeat_text(const std::string& text) { write("repeat_text", qt(text)); }
void QtPlayerWindow::set_speed_text(const std::string& text) { write("speed_text", qt(text)); }
void QtPlayerWindow::set_run_key_text(const std::string& text) { write("run_key_text", qt(text)); }
void QtPlayerWindow::set_pause_key_text(const std::string& text) { write("pause_key_text", qt(text)); }
void QtPlayerWindow::set_stop_key_text(const std::string& text) { write("stop_key_text", qt(text)); }

void QtPlayerWindow::show() { window_->show(); }

std::uint64_t QtPlayerWindow::nativeHandle() { return window_->handle() ? window_->winId() : 0; }

Rect QtPlayerWindow::frameRect() {
    const QRect frame = window_->frameGeometry();
    const qreal ratio = window_->devicePixelRatio();
    return Rect{static_cast<int32_t>(frame.x() * ratio), static_cast<int32_t>(frame.y() * ratio),
                static_cast<int32_t>(frame.width() * ratio), static_cast<int32_t>(frame.height() * ratio)};
}

void QtPlayerWindow::moveFrameTo(int x, int y) {
    const qreal ratio = window_->devicePixelRatio();
    window_->setFramePosition(QPoint(static_cast<int>(x / ratio), static_cast<int>(y / ratio)));
}

void QtPlayerWindow::setWidthCap(int widthPx) {
    write("width_cap", static_cast<int>(widthPx / window_->devicePixelRatio()));
}

void QtPlayerWindow::setIcon(const std::vector<std::uint8_t>& encodedImage) {
    QPixmap pixmap;
    if (!pixmap.loadFromData(encodedImage.data(), static_cast<uint>(encodedImage.size()))) return;
    window_->setIcon(QIcon(pixmap));
}

QtUiToolkit::QtUiToolkit(ToolkitTroubles watch) {
    troubles = std::move(watch);
    previousMessageHandler = qInstallMessageHandler(watchToolkitMessages);
    static int argc = 1;
    static char name[] = "velmaron-player";
    static char* argv[] = {name, nullptr};
    // The window is small and mostly still: software rendering starts sooner than bringing up OpenGL.
    if (std::getenv("QT_QUICK_BACKEND") == nullptr) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    keepQtToTheSystemFolders();
    connecting = true;
    new QGuiApplication(argc, argv);
    connecting = false;
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

QtUiToolkit::~QtUiToolkit() {
    qInstallMessageHandler(previousMessageHandler);
    troubles = {};
    for (auto& [id, timer] : timers_) delete timer;
    delete QCoreApplication::instance();
}

std::unique_ptr<PlayerWindow> QtUiToolkit::createWindow(std::string& error) {
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->setImportPathList(importPathsWithoutTheProgramFolder(engine->importPathList()));
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Velmaron/PlayerWindow.qml")));
    QObject* object = component.create();
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (window == nullptr) {
        error = distinctReasons(component.errors());
        if (error.empty()) error = "the window markup did not make a window";
        delete object;
        return nullptr;
    }
    return std::make_unique<QtPlayerWindow>(std::move(engine), window);
}

void QtUiToolkit::post(std::function<void()> job) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

int QtUiToolkit::startTimer(int intervalMs, std::function<void()> tick) {
    auto* timer = new QTimer;
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, timer, [tick = std::move(tick)] { tick(); });
    timer->start();
    const int id = nextTimerId_++;
    timers_[id] = timer;
    return id;
}

void QtUiToolkit::stopTimer(int id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    delete found->second;
    timers_.erase(found);
}

void QtUiToolkit::runEventLoop() { QGuiApplication::exec(); }

void QtUiToolkit::quitEventLoop() { QCoreApplication::quit(); }

}  // namespace vel::player
