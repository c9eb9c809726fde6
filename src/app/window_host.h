#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/player_window.h"
#include "app/status_texts.h"
#include "foundation/geometry.h"
#include "input/hotkeys.h"

namespace vel {
class Player;
struct MacroDocument;
}  // namespace vel

namespace vel::player {

// What the window path takes over from the start-up.
struct WindowRunSetUp {
    std::string macroName;
    int documentRepeat = 1;
    double documentSpeed = 1.0;
    bool showIcon = true;
    bool maskWindow = false;
    const std::vector<std::string>* scriptLines = nullptr;
    const std::vector<std::int32_t>* lineOfEvent = nullptr;
    int stepCount = 0;
    input::Hotkey stopKeyUsed;
    input::Hotkey runKeyUsed;  // usage 0: none taken
    input::Hotkey pauseKeyUsed;
    bool runAtStart = false;  // "--run"
};

// Whether the last run failed, and why.
struct RunError {
    bool failed = false;
    std::string reason;
};

// The start-up's parts that the window path drives. Empty hooks do nothing.
struct WindowRunHooks {
    std::function<void(int repeat, double speed)> startRun;
    std::function<RunError()> runError;
    // Stops the monitors at the end of a run and waits for alerts still being handed over. Empty while the
    // program has no monitors.
    std::function<void()> stopMonitorsAndWait;
    // Where the window is placed; the desktop's work area unless a test says otherwise.
    std::function<Rect()> workArea;
    // The window's icon (encoded image bytes), empty when there is none.
    std::function<std::vector<std::uint8_t>()> iconImage;
    // Hides the window from the player's own screen captures; an empty rectangle shows it again.
    std::function<void(const Rect&)> maskFromCaptures;
};

// The outcome of the last run whose end was handled; what the shared shut-down reports.
struct RunOutcome {
    bool runFailed = false;
    std::string failReason;
    int runsDone = 0;
};

// The run, pause and stop actions, the steppers, the 100 ms tick and the close request of the player
// window. Lives on the UI thread; the Player is read through its atomics only.
class WindowHost {
public:
    WindowHost(UiToolkit& toolkit, PlayerWindow& window, Player& player, const WindowRunSetUp& setUp,
               WindowRunHooks hooks);

    // Steps of the window path before the event loop: initial texts, handlers, timer, show, "--run".
    void open();
    // After the event loop: a run still going is stopped as the user's, its end handled.
    void close();

    void startPlayback();
    void togglePause();
    void onStopClicked();
    void onRepeatStep(int step);
    void onSpeedStep(int step);
    bool onCloseRequested();
    void onTick();

    const RunOutcome& outcome() const { return outcome_; }
    int repeatCount() const { return repeatCount_; }
    double speedFactor() const { return speedFactor_; }

private:
    void refreshLabels();
    void placeWindow();
    void moveIntoCorner(const Rect& frame);
    void leaveRoomForTheBorder(const Rect& frame);
    // The ended run's outcome, as the run's end in the window and the window's closing both keep it.
    RunEnd settleRun();
    void handleRunEnd();
    void showProgress();

    UiToolkit& toolkit_;
    PlayerWindow& window_;
    Player& player_;
    const WindowRunSetUp& setUp_;
    WindowRunHooks hooks_;

    bool stopRequested_ = false;
    bool runStarted_ = false;
    bool windowPlaced_ = false;
    int currentLine_ = 0;
    std::chrono::steady_clock::time_point runStartTime_{};
    int repeatCount_ = 0;
    double speedFactor_ = 1.0;
    int timerId_ = -1;
    Rect workArea_;
    Rect placedFrame_;
    int widthCap_ = 0;  // of the window itself, without a window manager's border; 0 none
    RunOutcome outcome_;
};

// The whole window path: hands jobs of other threads to the UI loop, builds the window, runs the event loop
// until the window is closed, and returns the last run's outcome. False with the reason when the window
// could not be built (nothing was run then).
bool runPlayerWindow(UiToolkit& toolkit, Player& player, const WindowRunSetUp& setUp, WindowRunHooks hooks,
                     RunOutcome& outcome, std::string& error);

// Offers the run and pause keys of the document (unless disabled) to the hot-key service with the Player as
// owner; a key refused or disabled stays usage 0.
void takeRunAndPauseKeys(const MacroDocument& document, Player& player, input::Hotkey* runKeyUsed,
                         input::Hotkey* pauseKeyUsed);

// What a press of the run or pause key does, on the hot-key thread, given when the press was read (steady
// clock, ns; 0 for now): it acts on the run as it was at the press. The run key asks the UI thread for a run
// only when none was going on (pressed during a run, it never starts another, even once that run has ended);
// the pause key asks for a pause or resume only during a run.
void runKeyPressed(const Player& player, int64_t pressedAtNs);
void pauseKeyPressed(const Player& player, int64_t pressedAtNs);

}  // namespace vel::player
