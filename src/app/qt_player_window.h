/*
 * Puts the player's window and toolkit interfaces on top of Qt Quick. Clicks travel from QML
 * signals through WindowSignals to the host's handlers, while the host's values go the other way
 * as QML properties. The toolkit holds the application object, so it must be made before a window
 * and outlive it.
 */
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <map>
#include <memory>

#include "app/player_window.h"

class QTimer;

namespace vel::player {

// Receives the window's QML signals and the close event and hands them to the host's handlers. The window
// destroyed by another program counts as closed.
class WindowSignals : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    std::function<void()> runClicked, pauseClicked, stopClicked;
    std::function<void(int)> repeatStep, speedStep;
    // Left empty, a close event hides the window; when the native window was destroyed, the answer
    // is not used.
    std::function<bool()> closeRequested;
    QWindow* window = nullptr;

public slots:
    void onRunClicked();
    void onPauseClicked();
    void onStopClicked();
    void onRepeatStep(int delta);
    void onSpeedStep(int delta);
    void onDarkChanged();

    // Returns false in every case, so Qt still handles the event itself.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The PlayerWindow of the QML markup.
class QtPlayerWindow : public PlayerWindow {
public:
    QtPlayerWindow(std::unique_ptr<QQmlEngine> engine, QQuickWindow* window);
    // Takes the filters off first, then deletes the window while its engine is still alive.
    ~QtPlayerWindow() override;

    void set_dark(bool dark) override;
    void set_running(bool running) override;
    void set_paused(bool paused) override;
    void set_title(const std::string& title) override;
    // The test log compares with the old text, so it is written before the property changes.
    void set_status_text(const std::string& text) override;
    void set_repeat_text(const std::string& text) override;
    void set_speed_text(const std::string& text) override;
    void set_run_key_text(const std::string& text) override;
    void set_pause_key_text(const std::string& text) override;
    void set_stop_key_text(const std::string& text) override;

    void on_run_clicked(std::function<void()> handler) override { signals_.runClicked = std::move(handler); }
    void on_pause_clicked(std::function<void()> handler) override { signals_.pauseClicked = std::move(handler); }
    void on_stop_clicked(std::function<void()> handler) override { signals_.stopClicked = std::move(handler); }
    void on_repeat_step(std::function<void(int)> handler) override { signals_.repeatStep = std::move(handler); }
    void on_speed_step(std::function<void(int)> handler) override { signals_.speedStep = std::move(handler); }
    void on_close_requested(std::function<bool()> handler) override { signals_.closeRequested = std::move(handler); }

    void show() override;
    // Checks for a platform window first, because winId would create one.
    std::uint64_t nativeHandle() override;
    // Scales Qt's logical units by the device pixel ratio and truncates: x 101 at 1.5 becomes 151.
    Rect frameRect() override;
    void moveFrameTo(int x, int y) override;
    void setWidthCap(int widthPx) override;
    void setIcon(const std::vector<std::uint8_t>& encodedImage) override;

private:
    // The name must match a QML property; Qt would quietly add a dynamic property for an unknown
    // one.
    void write(const char* name, const QVariant& value);
    void testLog(const QString& line);
    void logFirstFrame();

    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow* window_;
    WindowSignals signals_;
    QString testLogPath_;
    // Frames keep being swapped, but the control positions are logged for the first alone.
    bool frameLogged_ = false;
};

// The Qt side of UiToolkit: the application object, timers and the queued hand-over.
class QtUiToolkit : public UiToolkit {
public:
    // Installs the message handler before making the application object, so complaints while
    // connecting are caught.
    explicit QtUiToolkit(ToolkitTroubles troubles);
    ~QtUiToolkit() override;
    std::unique_ptr<PlayerWindow> createWindow(std::string& error) override;
    // Queued even when called on the UI thread, so the job never runs inside the call.
    void post(std::function<void()> job) override;
    int startTimer(int intervalMs, std::function<void()> tick) override;
    void stopTimer(int id) override;
    void runEventLoop() override;
    void quitEventLoop() override;

private:
    // Owns the timers; stopTimer ignores an id that is not here, and the destructor deletes the
    // rest before the application object.
    std::map<int, QTimer*> timers_;
    int nextTimerId_ = 1;
};

}  // namespace vel::player
