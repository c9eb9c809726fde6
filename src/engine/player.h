#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/player_seams.h"
#include "engine/step_executor.h"
#include "foundation/geometry.h"
#include "input/key_repeater.h"
#include "input/playback_backend.h"
#include "macro/recorded_event.h"

namespace vel {

struct Crop;
struct CropCondition;
namespace vision {
class CropLibrary;
}

struct RunState;

// Run variables: names and values are UTF-8, names compared byte by byte.
using VariableMap = std::map<std::string, std::string, std::less<>>;

// The parts of the outside world a Player talks to besides the input backend. Every member may be left
// null: key events then go through the Player's own key repeater, and there are no dialogs to dismiss.
struct PlayerSeams {
    IKeyEvents* keys = nullptr;
    IDialogService* dialogs = nullptr;
};

// Plays one Recording at a time on a worker thread of its own.
//
// Threads: `start`, `stop` and `lastError` are called from the application's threads (UI or main thread,
// the hot-key thread and a monitor thread for `stop`), never from the worker itself. Everything under
// "executors" runs on the worker only. The atomics are read by anyone.
class Player {
public:
    explicit Player(input::IPlaybackBackend* backend, PlayerSeams seams = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Stops any previous run, then plays `recording` `repeat` times (below 1: until stopped) at `speed`
    // (0, negative or NaN: 1). An empty recording or a missing backend leaves the Player idle.
    void start(const Recording& recording, int repeat, double speed);
    // The same without a copy: the run shares the caller's snapshot, which must not change any more.
    void start(std::shared_ptr<const Recording> recording, int repeat, double speed);
    // Stops the current run and waits for its worker; returns at once when idle.
    void stop();
    std::string lastError() const;

    // Replaces the executors; only while no run is active. Tests and later step families plug in here.
    void setExecutors(ExecutorTable table);
    // Seeds the random generator of each following run's worker (sleep and key-delay ranges, jitter),
    // so a test can replay the same draws. Without a seed every run draws fresh.
    void setRandomSeed(std::optional<uint32_t> seed);

    // --- Read and assigned by the application ---
    int aiQuestionsThisRun = 0;
    const vision::CropLibrary* cropLibrary = nullptr;
    std::function<void(const std::string&)> notifyCallback;

    std::atomic<bool> active{false};
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<uint32_t> workerThreadId{0};
    std::atomic<bool> finished{true};
    std::atomic<bool> failed{false};
    std::atomic<int> currentStep{-1};
    std::atomic<int> passesDone{0};
    // When the last run ended (steady clock, ns; 0 before any end): stored before `active` turns false.
    std::atomic<int64_t> endedAtNs{0};

    // Key auto-repeat; the application configures it and tells it about pauses. Its thread lives as long
    // as the Player.
    input::KeyRepeater keyRepeater;

    // Where the key steps send their events: the key repeater unless a test put its own sink in.
    IKeyEvents& keyEvents() { return *keys_; }
    input::IPlaybackBackend* backend() const { return backend_; }

    // --- Executors (worker thread) ---

    // Stores `message` as the run's error, sets `failed`, logs it at WARN; returns false.
    bool fail(const std::string& message);
    // Records an error without a log line (the jump guards do this).
    void storeError(const std::string& message);
    // Empties the error text and clears `failed` (a not-found outcome handled by the run loop).
    void clearError();
    // How many errors this run has stored so far. An error that the run went on after (a waiting step
    // whose region did not work out) keeps `failed` set until the run's end, so whoever needs to know
    // whether one call failed compares this count before and after it instead of reading `failed`.
    uint64_t errorsStored() const { return errorsStored_; }
    // Logs why a step ended the run early without an error.
    void note(const std::string& text);

    // Variables of the run. `expandVariables` replaces ${name} references (up to three passes for nested
    // names); unknown names stay as written.
    std::string expandVariables(std::string_view text) const;
    void setVariable(const std::string& name, const std::string& value);
    // Several at once under one lock, so a reader never sees half of them.
    void setVariables(const std::vector<std::pair<std::string, std::string>>& values);
    std::optional<std::string> variable(const std::string& name) const;
    VariableMap variables() const;

    // The step's point ("x"/"y", or the expressions "xe"/"ye"); on a bad expression ok = false and the
    // error has been reported through `fail`.
    Point stepPoint(const RecordedEvent& step, bool& ok);
    int32_t coordinate(const std::string& expression, int32_t number, bool& ok);
    // The step's search region ("rx".."rh", or the expression "rgnx"); on failure ok = false, {0,0,0,0}
    // is returned and the error has been recorded as by `fail`.
    Rect stepRegion(const RecordedEvent& step, bool& ok);

    // The result family of a screen search (V, V.x, V.center.y, V.top_right.x, ...).
    void storeMatch(const std::string& name, const std::string& value, bool found, Rect rect);
    void storeMatches(const std::string& name, const std::vector<Rect>& rects, const std::vector<Point>& centres);

    // The crop condition of an image step ("imagex", or the single crop "image"), the names it mentions
    // (depth first, duplicates kept) and the crops they stand for, keyed by the name as written. Returns
    // the failure's message, or empty on success; the outputs stay as filled so far. `unsearchable`, when
    // given, tells a failure that no search could ever mend (a crop whose picture this program cannot read at
    // all) from a missing crop: the step then fails instead of reporting "not found".
    std::string resolveCrops(const RecordedEvent& step, CropCondition& condition, std::vector<std::string>& names,
                             std::map<std::string, const Crop*>& crops, bool* unsearchable = nullptr);

    // Moves the run's cursor to the step `name` denotes; false (run must end) when there is none or the
    // jump guard trips.
    bool jumpToLabel(RunState& run, const std::string& name);

    // Waits `seconds` / speed on the run's timeline (pause extends it, time spent since the last timeline
    // wait is absorbed). False as soon as `running` is cleared.
    bool waitOnTimeline(RunState& run, double seconds);
    // Waits for an absolute steady-clock deadline; pause extends it.
    bool waitUntil(int64_t deadlineNs);
    // The delay after a key step ("kdelay", with its random range).
    bool keyDelay(RunState& run, const RecordedEvent& step);
    // A draw from the worker's generator in [lo, hi); lo when lo >= hi.
    double randomUniform(double lo, double hi);

    // The value condition of a loop or if head ("text"); an error ends the run.
    bool valueCondition(const RecordedEvent& step, bool& holds);
    // The image / colour condition of a loop or if head through the installed executors.
    bool imageCondition(RunState& run, const RecordedEvent& step);
    bool colorCondition(RunState& run, const RecordedEvent& step);

private:
    void run(RunState state);
    bool runPass(RunState& state);
    bool dispatch(RunState& state, const RecordedEvent& step);
    void waitForWorker();
    // Ends the current run, joins its worker and clears what it showed; the caller holds controlMutex_.
    void stopWorker();
    bool onWorkerThread() const;
    void endRun();
    // Puts back an error stored earlier in the run, without counting it again.
    void restoreError(const std::string& message);

    // Routes key events into `keyRepeater`.
    class RepeaterKeys final : public IKeyEvents {
    public:
        explicit RepeaterKeys(input::KeyRepeater& repeater) : repeater_(repeater) {}
        void keyEvent(uint16_t usage, bool down) override { repeater_.keyEvent(usage, down); }
        void clear() override { repeater_.clear(); }
        void setPaused(bool paused) override { repeater_.setPaused(paused); }

    private:
        input::KeyRepeater& repeater_;
    };

    input::IPlaybackBackend* backend_;
    RepeaterKeys repeaterKeys_{keyRepeater};
    IKeyEvents* keys_;
    IDialogService* dialogs_;
    ExecutorTable executors_;
    std::optional<uint32_t> randomSeed_;
    std::mt19937 random_;  // the worker's; seeded by start before the worker exists

    mutable std::mutex errorMutex_;
    std::string errorText_;
    uint64_t errorsStored_ = 0;  // the worker's, reset by start before the worker exists
    mutable std::mutex variablesMutex_;
    VariableMap variables_;

    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};  // set by the worker itself before its first step
    std::mutex controlMutex_;
};

}  // namespace vel
