#include "app/window_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "app/player_flags.h"
#include "app/report.h"
#include "app/status_texts.h"
#include "app/stop_key.h"
#include "engine/player.h"
#include "foundation/logger.h"
#include "foundation/timing.h"
#include "foundation/ui_dispatcher.h"
#include "macro/macro_document.h"

namespace vel::player {

namespace {

constexpr int kTickMs = 100;
constexpr int kWindowMarginPx = 16;

// The toolkit ends the process with exit() when its display connection breaks (the window killed by xkill or
// by the window manager): the run is stopped on the way out, so the keys and buttons it holds go up.
std::atomic<Player*> playerOfEventLoop{nullptr};

void stopRunAtExit() {
    if (Player* player = playerOfEventLoop.exchange(nullptr); player != nullptr && player->active.load())
        player->stop();
}

void stopRunIfTheToolkitExits(Player* player) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(stopRunAtExit); });
    playerOfEventLoop.store(player);
}

}  // namespace

WindowHost::WindowHost(UiToolkit& toolkit, PlayerWindow& window, Player& player, const WindowRunSetUp& setUp,
                       WindowRunHooks hooks)
    : toolkit_(toolkit), window_(window), player_(player), setUp_(setUp), hooks_(std::move(hooks)) {
    repeatCount_ = setUp_.documentRepeat > 0 ? setUp_.documentRepeat : 0;
    speedFactor_ = setUp_.documentSpeed > 0 ? setUp_.documentSpeed : 1.0;
}

void WindowHost::open() {
    window_.set_title(setUp_.macroName + " \u2013 Velmaron");
    window_.set_dark(true);
    window_.set_run_key_text(setUp_.runKeyUsed.usage ? input::hotkeyText(setUp_.runKeyUsed) : "");
    window_.set_pause_key_text(setUp_.pauseKeyUsed.usage ? input::hotkeyText(setUp_.pauseKeyUsed) : "");
    window_.set_stop_key_text(input::hotkeyText(setUp_.stopKeyUsed));
    refreshLabels();
    window_.set_status_text("Ready: " + std::to_string(setUp_.stepCount) + " steps.");
    window_.on_run_clicked([this] { startPlayback(); });
    window_.on_pause_clicked([this] { togglePause(); });
    window_.on_stop_clicked([this] { onStopClicked(); });
    window_.on_repeat_step([this](int step) { onRepeatStep(step); });
    window_.on_speed_step([this](int step) { onSpeedStep(step); });
    windowPlaced_ = false;
    timerId_ = toolkit_.startTimer(kTickMs, [this] { onTick(); });
    window_.on_close_requested([this] { return onCloseRequested(); });
    window_.show();
    uiLoopActive.exchange(true);
    if (setUp_.runAtStart) startPlayback();
}

void WindowHost::close() {
    if (timerId_ >= 0) toolkit_.stopTimer(timerId_);
    timerId_ = -1;
    if (player_.active.load()) {
        stopRequested_ = true;
        player_.stop();
    }
    if (runStarted_) settleRun();
    if (hooks_.maskFromCaptures && setUp_.maskWindow) hooks_.maskFromCaptures(Rect{});
}

void WindowHost::startPlayback() {
    if (player_.active.load()) return;
    stopRequested_ = false;
    runStarted_ = true;
    currentLine_ = 0;
    runStartTime_ = std::chrono::steady_clock::now();
    if (hooks_.startRun) hooks_.startRun(repeatCount_, speedFactor_);
    window_.set_running(true);
    window_.set_paused(false);
    window_.set_status_text("Starting...");
}

void WindowHost::togglePause() {
    if (!player_.active.load()) return;
    const bool paused = !player_.paused.load();
    player_.paused.exchange(paused);
    player_.keyRepeater.setPaused(paused);
    log(LogLevel::Info, paused ? "paused from the window" : "resumed from the window");
    window_.set_paused(player_.paused.load());
}

void WindowHost::onStopClicked() {
    if (!player_.active.load()) return;
    stopRequested_ = true;
    log(LogLevel::Info, "stop pressed in the window: stopping the macro");
    player_.stop();
}

void WindowHost::onRepeatStep(int step) {
    if (player_.active.load()) return;
    repeatCount_ = steppedRepeat(repeatCount_, step);
    refreshLabels();
}

void WindowHost::onSpeedStep(int step) {
    if (player_.active.load()) return;
    speedFactor_ = steppedSpeed(speedFactor_, step);
    refreshLabels();
}

bool WindowHost::onCloseRequested() {
    uiLoopActive.exchange(false);
    toolkit_.quitEventLoop();
    return true;  // hide; closing never asks the user anything, also during a run
}

void WindowHost::refreshLabels() {
    window_.set_repeat_text(repeatText(repeatCount_));
    window_.set_speed_text(speedText(speedFactor_));
}

void WindowHost::placeWindow() {
    if (windowPlaced_) {
        // The window takes a new size when a text changes it ("Pause" becomes "Resume", a long status line):
        // it keeps its corner in the work area instead of growing off the screen's edge.
        const Rect frame = window_.frameRect();
        if (frame.w == placedFrame_.w && frame.h == placedFrame_.h) {
            leaveRoomForTheBorder(frame);
            return;
        }
        moveIntoCorner(frame);
        return;
    }
    if (window_.nativeHandle() == 0) return;
    if (setUp_.showIcon && hooks_.iconImage) {
        const std::vector<std::uint8_t> icon = hooks_.iconImage();
        if (!icon.empty()) window_.setIcon(icon);
    }
    workArea_ = hooks_.workArea ? hooks_.workArea() : Rect{};
    // A status line wider than the work area would push the window off the screen: it elides instead.
    if (workArea_.w > 0) {
        widthCap_ = std::max(1, workArea_.w - 2 * kWindowMarginPx);
        window_.setWidthCap(widthCap_);
    }
    const Rect frame = window_.frameRect();
    if (frame.w <= 0 || frame.h <= 0) return;  // tried again at the next tick
    moveIntoCorner(frame);
    windowPlaced_ = true;
}

void WindowHost::leaveRoomForTheBorder(const Rect& frame) {
    // The cap holds the window's own width: a window that has settled wider than the room is at its cap, and
    // the excess is the window manager's border. The narrower window is placed again when its size shows.
    const int room = std::max(1, workArea_.w - 2 * kWindowMarginPx);
    if (workArea_.w <= 0 || widthCap_ <= 1 || frame.w <= room) return;
    widthCap_ = std::max(1, widthCap_ - (frame.w - room));
    window_.setWidthCap(widthCap_);
}

void WindowHost::moveIntoCorner(const Rect& frame) {
    const int room = std::max(1, workArea_.w - 2 * kWindowMarginPx);
    const int width = workArea_.w > 0 ? std::min(frame.w, room) : frame.w;
    window_.moveFrameTo(workArea_.x + workArea_.w - width - kWindowMarginPx,
                        workArea_.y + workArea_.h - frame.h - kWindowMarginPx);
    placedFrame_ = frame;
}

void WindowHost::onTick() {
    placeWindow();
    if (windowPlaced_ && setUp_.maskWindow && hooks_.maskFromCaptures) hooks_.maskFromCaptures(window_.frameRect());

    // A run that ended is settled before new requests: a run request in the same tick would otherwise start
    // the next run first and its end, with the finished run's outcome, would never be shown.
    if (!player_.active.load() && runStarted_) handleRunEnd();

    if (runRequested.exchange(false)) startPlayback();
    if (pauseRequested.exchange(false)) togglePause();

    if (player_.active.load()) showProgress();
}

void WindowHost::showProgress() {
    const int step = player_.currentStep.load();
    const int shown = std::min(step + 1, setUp_.stepCount);
    const std::vector<std::int32_t>& lines = *setUp_.lineOfEvent;
    if (step >= 0 && static_cast<size_t>(step) < lines.size() && lines[static_cast<size_t>(step)] > 0)
        currentLine_ = lines[static_cast<size_t>(step)];
    const bool paused = player_.paused.load();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - runStartTime_).count();
    std::string text = paused ? "Paused  " : "";
    text += "Step " + std::to_string(shown) + " | " + scriptLineText(*setUp_.scriptLines, currentLine_) + " | " +
            elapsedText(elapsed);
    window_.set_paused(paused);
    window_.set_status_text(text);
}

RunEnd WindowHost::settleRun() {
    runStarted_ = false;
    if (hooks_.stopMonitorsAndWait) hooks_.stopMonitorsAndWait();
    const bool stoppedByUser = stopRequested_ || stopKeyPressed.load();
    const RunError error = hooks_.runError ? hooks_.runError() : RunError{};
    const int runsDone = player_.passesDone.load();
    const RunEnd end = decideRunEnd(error.failed, stoppedByUser, runsDone, error.reason);
    outcome_ = RunOutcome{end.failed, error.reason, runsDone};
    return end;
}

void WindowHost::handleRunEnd() {
    const RunEnd end = settleRun();
    log(end.failed ? LogLevel::Error : LogLevel::Info, quoted(setUp_.macroName) + " " + end.status);
    // The status line has one line: a reason of several lines (a failed command's script) would show only
    // its first one there.
    window_.set_status_text(oneLine(end.status));
    window_.set_running(false);
    window_.set_paused(false);
}

bool runPlayerWindow(UiToolkit& toolkit, Player& player, const WindowRunSetUp& setUp, WindowRunHooks hooks,
                     RunOutcome& outcome, std::string& error) {
    // Jobs of the hot-key thread reach the UI loop only while it runs; between the window's creation and the
    // loop, and after the window was closed, they are dropped.
    setUiDispatcher([&toolkit](UiJob job) {
        if (!uiLoopActive.load()) return;
        toolkit.post(std::move(job));
    });
    std::unique_ptr<PlayerWindow> window = toolkit.createWindow(error);
    if (!window) {
        setUiDispatcher({});
        return false;
    }
    WindowHost host(toolkit, *window, player, setUp, std::move(hooks));
    stopRunIfTheToolkitExits(&player);
    host.open();
    toolkit.runEventLoop();
    stopRunIfTheToolkitExits(nullptr);
    uiLoopActive.exchange(false);
    setUiDispatcher({});
    host.close();
    outcome = host.outcome();
    return true;
}

void takeRunAndPauseKeys(const MacroDocument& document, Player& player, input::Hotkey* runKeyUsed,
                         input::Hotkey* pauseKeyUsed) {
    *runKeyUsed = {};
    *pauseKeyUsed = {};
    auto onPress = [&player](void (*pressed)(const Player&, int64_t)) {
        return [&player, pressed](input::HotkeyEvent event) {
            if (event == input::HotkeyEvent::Pressed) pressed(player, input::hotkeyPressReadAtNs());
        };
    };
    bool disabled = false;
    const input::Hotkey runKey = parseHotkeySetting(document.runKey, kDefaultRunUsage, &disabled);
    if (!disabled && input::registerHotkey(runKey, &player, onPress(runKeyPressed))) *runKeyUsed = runKey;
    const input::Hotkey pauseKey = parseHotkeySetting(document.pauseKey, kDefaultPauseUsage, &disabled);
    if (!disabled && input::registerHotkey(pauseKey, &player, onPress(pauseKeyPressed))) *pauseKeyUsed = pauseKey;
}

// A run the key was pressed in may have ended by the time its callback runs (after a hold of the keyboard
// that the press began), and the request is read by the next tick, up to 100 ms later still: a run key judged
// then would start the macro again. So the state at the press decides.
void runKeyPressed(const Player& player, int64_t pressedAtNs) {
    if (pressedAtNs == 0) pressedAtNs = steadyNowNs();
    // The end is noted before the Player turns inactive.
    if (player.active.load() || player.endedAtNs.load() >= pressedAtNs) {
        log(LogLevel::Info, "run key pressed during a run: the run goes on");
        return;
    }
    runOnUiThread([] { runRequested.exchange(true); });
}

void pauseKeyPressed(const Player& player, int64_t /*pressedAtNs*/) {
    if (!player.active.load()) return;
    runOnUiThread([] { pauseRequested.exchange(true); });
}

}  // namespace vel::player
