#include "app/run_embedded_macro.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "app/display_loss_end.h"
#include "app/display_set_up.h"
#include "app/ocr_engine_start.h"
#include "app/monitor_wiring.h"
#include "app/player_flags.h"
#include "app/report.h"
#include "app/standard_error_line.h"
#include "app/stop_key.h"
#include "app/window_run.h"
#include "engine/executor_services.h"
#include "engine/player.h"
#include "engine/system_launcher.h"
#include "foundation/log_files.h"
#include "foundation/logger.h"
#include "input/hotkeys.h"
#include "input/send_input_backend.h"
#include "macro/macro_document.h"
#include "macro/script_listing.h"
#include "notify/unsent_messages.h"
#include "platform/x11_display/display_loss.h"
#include "platform/x11_input/input_injector.h"
#include "platform/processes/termination_signals.h"
#include "vision/screen_capture.h"
#include "vision/vision_kernels.h"

namespace vel::player {

namespace {

using platform::BoxIcon;

// The listing split into lines: a final line feed adds no empty line, one trailing carriage return is dropped.
std::vector<std::string> splitListing(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The speed as the default floating format writes it: six significant digits, no trailing zeros.
std::string defaultFloatText(double speed) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// The screen searches, loaded on a thread of their own and joined on every way out.
class SearchesLoad {
public:
    SearchesLoad() = default;
    SearchesLoad(const SearchesLoad&) = delete;
    SearchesLoad& operator=(const SearchesLoad&) = delete;
    ~SearchesLoad() { wait(); }

    void start() {
        try {
            thread_ = std::thread(&SearchesLoad::load, this);
        } catch (const std::system_error&) {  // no thread to be had: load here
            load();
        }
    }
    // Waits for a started load; why the searches cannot be had, or empty.
    std::string wait() {
        if (thread_.joinable()) thread_.join();
        return missing_;
    }

private:
    void load() {
        if (vision::visionKernels(&missing_) == nullptr && missing_.empty()) missing_ = "no reason given";
    }

    std::thread thread_;
    std::string missing_;
};

// Why the input backend did not open: most often there is no display to send input to at all; a display that
// is there names what it lacks (the backend's own reason). Not asked again by trying the display once more: a
// server that refuses the connection would have Xlib print its reason a second time.
std::string whyInputIsRefused(const std::string& backendReason) {
    if (backendReason != platform::kCannotOpenDisplay)
        return backendReason.empty() ? "the system refused to let it send input." : backendReason + ".";
    const std::string display = platform::displayName();
    if (display.empty()) return "it could not open a display, as DISPLAY is not set.";
    return "it could not open the display \"" + display + "\".";
}

}  // namespace

int runEmbeddedMacro(std::string documentText, bool silent, bool controls, bool run, bool verboseSwitch) {
    endWithTheDisplay("Macro");
    DisplaySetUp display;
    return runEmbeddedMacro(display, std::move(documentText), silent, controls, run, verboseSwitch);
}

int runEmbeddedMacro(DisplaySetUp& display, std::string documentText, bool silent, bool controls, bool run,
                     bool verboseSwitch) {
    verbose = verboseSwitch;
    headless = true;

    // Ctrl+C and a polite kill stop the run like the stop key, so held input is let go on the way out. The
    // watcher is up before anything else: a signal during start-up keeps the run from starting at all.
    std::atomic<bool> terminationRequested{false};
    std::mutex livePlayerMutex;  // the Player is not destroyed while the signal thread stops it
    Player* livePlayer = nullptr;
    std::function<void()> closeWindow;  // set while the window's event loop runs
    platform::TerminationWatcher termination;
    std::string signalError;
    if (!termination.start(
            [&](int) {
                log(LogLevel::Info, "termination signal: stopping the macro");
                terminationRequested = true;
                stopKeyPressed = true;
                closeReportBoxes();
                std::lock_guard lock(livePlayerMutex);
                if (livePlayer) livePlayer->stop();
                if (closeWindow) closeWindow();
            },
            signalError))
        log(LogLevel::Warn, "termination signals are not handled: " + signalError);

    input::SendInputBackend& backend = display.backend();

    if (LogSink sink = makeFileSink("velmaron-player"))
        addLogSink(std::move(sink));
    else
        pruneLogs();
    // A run from a terminal shows there what its log would say of a message that was not sent.
    notify::setUnsentMessageHandler([](const std::string& line) { sayOnStandardError(line); });

    std::string macroName = "Macro";
    MacroDocument document;
    std::string error;
    if (!readMacroDocument(document, documentText, &error)) {
        report(error, BoxIcon::Error, LogLevel::Error);
        return kExitNoMacro;
    }
    documentText.clear();
    documentText.shrink_to_fit();
    if (!document.title.empty()) macroName = document.title;
    endWithTheDisplay(macroName);

    headless = silent || !(document.controls || controls);

    if (document.recording.events.empty()) {
        report(player::quoted(macroName) + " contains no steps.", BoxIcon::Warning, LogLevel::Error);
        return kExitNoMacro;
    }

    std::vector<int32_t> lineOfEvent;
    const std::vector<std::string> scriptLines = splitListing(renderScript(document.recording, &lineOfEvent));

    if (!display.backendOpened().ok()) {
        report(player::quoted(macroName) + " could not start: " + whyInputIsRefused(display.backendOpened().message),
               BoxIcon::Error, LogLevel::Error);
        return kExitCannotStart;
    }

    // A macro with crops or colours searches the screen. Its search module (OpenCV and the libraries behind
    // it) takes longer to load than everything else the start does, so it loads beside the first steps,
    // started once the run is (loading maps memory, which would hold up starting the run's threads); the
    // first search waits for it.
    SearchesLoad searches;
    const bool searchesScreen =
        !document.crops.crops.empty() || std::any_of(document.recording.events.begin(), document.recording.events.end(),
                                                     [](const RecordedEvent& step) { return step.band.enabled; });

    // Commands, files and power actions start real processes only in the program itself.
    const std::unique_ptr<ISystemLauncher> launcher = makeSystemLauncher();
    Player player(&backend);  // starts the key-repeat thread
    player.setExecutors(defaultExecutors(ExecutorServices{launcher.get()}));
    {
        std::lock_guard lock(livePlayerMutex);
        livePlayer = &player;
    }
    // Declared after the Player, so it runs before the Player is destroyed on every way out.
    struct ForgetLivePlayer {
        std::mutex& mutex;
        Player*& player;
        ~ForgetLivePlayer() {
            std::lock_guard lock(mutex);
            player = nullptr;
        }
    } forgetLivePlayer{livePlayerMutex, livePlayer};
    player.cropLibrary = &document.crops;
    player.keyRepeater.configure(document.keyRepeat);

    // The stop key: as configured, else with Ctrl+Shift, else with Ctrl+Alt. It cannot be switched off.
    input::Hotkey stopKey = parseHotkeySetting(document.stopKey, kDefaultStopUsage, nullptr);
    if (stopKey.usage == 0) stopKey = parseHotkeySetting("", kDefaultStopUsage, nullptr);
    auto onStopHotkey = [&player](input::HotkeyEvent event) {
        if (event != input::HotkeyEvent::Pressed) return;
        log(LogLevel::Info, "stop key pressed: stopping the macro");
        stopKeyPressed = true;
        player.stop();
    };
    input::Hotkey tried[3];
    const input::Hotkey stopKeyUsed = takeStopKey(
        stopKey, [&](input::Hotkey form) { return input::registerHotkey(form, &player, onStopHotkey); }, &tried);
    if (stopKeyUsed.usage == 0) {
        // Every form is refused by a display that went away while they were tried: that is the news.
        if (!platform::displayReachable()) platform::endForLostDisplay();
        report(noStopKeyMessage(macroName, tried), BoxIcon::Error, LogLevel::Error);
        backend.close();
        player.stop();
        // The refused bindings and the hot-key thread must not outlive this call.
        input::unregisterHotkeys(&player);
        input::shutdownHotkeys();
        return kExitCannotStart;
    }
    log(LogLevel::Info, "the macro stops with " + input::hotkeyText(stopKeyUsed));
    input::Hotkey runKeyUsed;
    input::Hotkey pauseKeyUsed;
    if (!headless) takeRunAndPauseKeys(document, player, &runKeyUsed, &pauseKeyUsed);
    if (!(stopKeyUsed == stopKey))
        report(movedStopKeyMessage(macroName, stopKey, stopKeyUsed), BoxIcon::Information, LogLevel::Warn);

    // Monitors and notifier; destroyed before the Player.
    MonitorWiring monitorWiring(player, document);

    vision::setCaptureAllDisplays(document.allMonitors);
    // The OCR engine and page mode are chosen beside the first steps, and only for a macro that reads text.
    OcrEngineStart ocrStart(readsText(document.recording), document.ocrEngine, document.ocrPageMode);

    const int stepCount = static_cast<int>(document.recording.events.size());
    // Every run shares the steps: copying a long recording would only delay the first step.
    const auto recording = std::make_shared<const Recording>(std::move(document.recording));
    auto startRun = [&](int repeat, double speed) {
        log(LogLevel::Info, "starting " + player::quoted(macroName) + ": " + std::to_string(stepCount) +
                                " steps, repeat " + std::to_string(repeat) + ", speed " + defaultFloatText(speed));
        stopKeyPressed = terminationRequested.load();
        if (!terminationRequested.load()) player.start(recording, repeat, speed);
        // After the start: a stop row that sees its picture at once must find a run to stop.
        monitorWiring.startForRun();
    };
    // Without its searches a run would only ever report "not found": it ends with the reason instead.
    std::string searchesMissing;
    auto searchesError = [&] { return "its screen searches are unavailable (" + searchesMissing + ")."; };

    bool runFailed = false;
    std::string failReason;
    int runsDone = 0;
    if (headless) {
        // One run, polled every 40 ms.
        startRun(document.repeat, document.speed);
        if (searchesScreen) searches.start();
        ocrStart.start();
        searchesMissing = searches.wait();
        if (!searchesMissing.empty()) player.stop();
        while (player.active.load()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        monitorWiring.stopAndWait();
        runFailed = player.failed.load() || !searchesMissing.empty();
        failReason = searchesMissing.empty() ? player.lastError() : searchesError();
        runsDone = player.passesDone.load();
    } else {
        // Both load while the window comes up.
        if (searchesScreen) searches.start();
        ocrStart.start();
        WindowRunSetUp setUp{macroName,    document.repeat, document.speed, document.showIcon, document.maskWindow,
                             &scriptLines, &lineOfEvent,    stepCount,      stopKeyUsed,       runKeyUsed,
                             pauseKeyUsed, run};
        WindowRunHooks hooks = platformWindowHooks();
        hooks.stopMonitorsAndWait = [&] { monitorWiring.stopAndWait(); };
        hooks.startRun = [&](int repeat, double speed) {
            searchesMissing = searches.wait();
            startRun(repeat, speed);
            if (!searchesMissing.empty()) player.stop();
        };
        hooks.runError = [&] {
            if (!searchesMissing.empty()) return RunError{true, searchesError()};
            return RunError{player.failed.load(), player.lastError()};
        };
        RunOutcome outcome;
        std::string windowError;
        // A termination signal during the start-up's box (a moved stop key) ends the player before its window.
        const bool stoppedBeforeTheWindow = terminationRequested.load();
        if (!stoppedBeforeTheWindow && !showPlayerWindow(player, setUp, std::move(hooks), closeWindow, livePlayerMutex,
                                                         outcome, windowError)) {
            report(player::quoted(macroName) + " could not show its window: " + windowError, BoxIcon::Error,
                   LogLevel::Error);
            input::unregisterHotkeys(&player);
            input::shutdownHotkeys();
            player.stop();
            backend.close();
            return kExitCannotStart;
        }
        runFailed = outcome.runFailed;
        failReason = outcome.failReason;
        runsDone = outcome.runsDone;
    }

    // Shut-down, in order. The hot keys go last: a second press of the stop key while held keys are let go
    // and borrowed keycodes given back is still the player's, not the focused window's.
    player.stop();
    backend.close();
    input::shutdownHotkeys();
    vision::stopScreenCapture();

    if (runFailed) {
        report(player::quoted(macroName) + " stopped: " + failReason, BoxIcon::Warning, LogLevel::Error);
        return kExitRunFailed;
    }
    log(LogLevel::Info, player::quoted(macroName) + " finished " + std::to_string(runsDone) + " run(s)");
    return kExitOk;
}

}  // namespace vel::player
