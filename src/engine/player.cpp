#include "engine/player.h"

#include <cmath>

#include "engine/run_state.h"
#include "engine/wait_slices.h"
#include "foundation/logger.h"
#include "foundation/timing.h"

namespace vel {

namespace {

// How long `start` and `stop` keep dismissing the worker's dialogs before they simply block in join.
constexpr int64_t kDialogDismissNs = 5'000'000'000;

}  // namespace

Player::Player(input::IPlaybackBackend* backend, PlayerSeams seams)
    : backend_(backend),
      keys_(seams.keys != nullptr ? seams.keys : &repeaterKeys_),
      dialogs_(seams.dialogs),
      executors_(defaultExecutors()) {
    keyRepeater.setBackend(backend);
    keyRepeater.start();
}

Player::~Player() { stop(); }

void Player::setExecutors(ExecutorTable table) {
    std::lock_guard lock(controlMutex_);
    if (!active.load()) executors_ = std::move(table);
}

void Player::setRandomSeed(std::optional<uint32_t> seed) {
    std::lock_guard lock(controlMutex_);
    randomSeed_ = seed;
}

void Player::waitForWorker() {
    if (!worker_.joinable()) return;
    const int64_t giveUpNs = steadyNowNs() + kDialogDismissNs;
    while (!finished.load()) {
        if (steadyNowNs() >= giveUpNs) break;
        uint32_t threadId = workerThreadId.load();
        if (threadId != 0 && dialogs_ != nullptr) dialogs_->dismissWorkerDialogs(threadId);
        preciseSleep(engine::kPausePollUs);
    }
    worker_.join();
    workerId_.store(std::thread::id{});
}

void Player::start(const Recording& recording, int repeat, double speed) {
    // The run gets its own copy, so the caller may change or drop its recording at once.
    start(recording.events.empty() ? nullptr : std::make_shared<const Recording>(recording), repeat, speed);
}

void Player::start(std::shared_ptr<const Recording> recording, int repeat, double speed) {
    // From the worker itself (a notify callback) the old run could never be joined: refuse.
    if (onWorkerThread()) return;
    std::lock_guard lock(controlMutex_);
    stopWorker();
    if (recording == nullptr || recording->events.empty() || backend_ == nullptr) return;

    running.store(true);
    active.store(true);
    paused.store(false);
    failed.store(false);
    errorsStored_ = 0;
    aiQuestionsThisRun = 0;
    {
        std::lock_guard errorLock(errorMutex_);
        errorText_.clear();
    }
    {
        std::lock_guard variablesLock(variablesMutex_);
        variables_.clear();
    }
    currentStep.store(-1);
    passesDone.store(0);
    finished.store(false);

    // NaN fails every comparison, so it is caught by asking for the good case.
    if (!(speed > 0)) speed = 1.0;
    if (randomSeed_) {
        random_.seed(*randomSeed_);
    } else {
        std::random_device device;
        random_.seed(device());
    }

    RunState state;
    state.recording = std::move(recording);
    state.repeat = repeat;
    state.speed = speed;
    worker_ = std::thread([this, state = std::move(state)]() mutable {
        workerId_.store(std::this_thread::get_id());
        run(std::move(state));
    });
}

void Player::stopWorker() {
    running.store(false);
    paused.store(false);
    waitForWorker();
    if (active.load()) endedAtNs.store(steadyNowNs());
    active.store(false);
    currentStep.store(-1);
}

bool Player::onWorkerThread() const {
    return std::this_thread::get_id() == workerId_.load();
}

void Player::stop() {
    // A thread cannot join itself, so a stop from inside the run (a notify callback) only asks the run to
    // end; whoever stops or starts next from outside joins the worker.
    if (onWorkerThread()) {
        running.store(false);
        paused.store(false);
        return;
    }
    std::lock_guard lock(controlMutex_);
    stopWorker();
}

std::string Player::lastError() const {
    std::lock_guard lock(errorMutex_);
    return errorText_;
}

void Player::storeError(const std::string& message) {
    {
        std::lock_guard lock(errorMutex_);
        errorText_ = message;
    }
    ++errorsStored_;
    // Set only after the text is stored, so a reader that sees `failed` gets the text from lastError.
    failed.store(true);
}

bool Player::fail(const std::string& message) {
    storeError(message);
    log(LogLevel::Warn, message);
    return false;
}

void Player::restoreError(const std::string& message) {
    {
        std::lock_guard lock(errorMutex_);
        errorText_ = message;
    }
    failed.store(true);
}

void Player::clearError() {
    {
        std::lock_guard lock(errorMutex_);
        errorText_.clear();
    }
    failed.store(false);
}

void Player::note(const std::string& text) { log(LogLevel::Info, "Playback note: " + text); }

double Player::randomUniform(double lo, double hi) {
    if (!(lo < hi)) return lo;
    return lo + std::generate_canonical<double, 53>(random_) * (hi - lo);
}

}  // namespace vel
