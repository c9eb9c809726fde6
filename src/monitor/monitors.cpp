/*
 * Controls the life of the two monitor threads and keeps what they share: the rows, the rows'
 * states, the status line and the waits. setRows stores the rows and derives the tick that
 * waitTick sleeps, while snapshotRows hands out copies, so callers work on them without holding
 * the lock. running_ lets the threads carry on and cuts their sleeps short; started_ makes a
 * repeated start do nothing. halt clears only running_, stop clears both and joins the threads.
 */
#include "monitor/monitors.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "foundation/logger.h"
#include "monitor/monitor_texts.h"
#include "monitor/row_rules.h"

namespace vel::monitor {

namespace {

constexpr int32_t kTickSliceMs = 250;

}  // namespace

Monitors::Monitors(MonitorSeams seams) : seams_(withSystemServices(std::move(seams))) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// first.
Monitors::~Monitors() { stop(); }

void Monitors::setRows(std::vector<MonitorRow> rows) {
    std::lock_guard rowsLock(rowsMutex_);
    rows_ = std::move(rows);
    baseTickMs_.store(monitor::baseTickMs(rows_));
    // Taken while rowsMutex_ is still held, because the lambda compares against rows_; code that
    // needs both locks must take them in this order.
    std::lock_guard stateLock(stateMutex_);
    std::erase_if(rowStates_, [this](const auto& entry) {
        return std::none_of(rows_.begin(), rows_.end(), [&](const MonitorRow& row) { return row.id == entry.first; });
    });
}

void Monitors::setGapMs(int32_t gapMs) { gapMs_.store(std::max(gapMs, 0)); }

void Monitors::setAlertCallback(AlertCallback callback) { alertCallback_ = std::move(callback); }

void Monitors::setRowOffCallback(RowOffCallback callback) { rowOffCallback_ = std::move(callback); }

void Monitors::setObserver(std::function<void()> observer, int32_t periodMs) {
    observer_ = std::move(observer);
    observerPeriodMs_ = periodMs;
}

void Monitors::start() {
    std::lock_guard lock(startStopMutex_);
    if (started_.load()) return;
    // Threads halted by an alert callback may still be on their way out: join them before the flag is set
    // again, or they would see it and carry on.
    if (imageThread_.joinable()) imageThread_.join();
    if (aiThread_.joinable()) aiThread_.join();
    running_.store(true);
    started_.store(true);
    alertCount_.store(0);
    const int64_t now = seams_.nowNs();
    startTime_.store(now);
    observerLastCall_ = now;
    {
        std::lock_guard stateLock(stateMutex_);
        rowStates_.clear();
    }
    // The image thread owns this memory; clearing it here relies on the old thread being joined
    // and the new one not yet created.
    searchMemory_.clear();
    setStatus(kStartingText.text());
    try {
        imageThread_ = std::thread(&Monitors::regularLoop, this);
    } catch (const std::system_error& error) {
        log(LogLevel::Warn, std::string("the monitors could not start: ") + error.what());
        // Both flags go back, or a later start would return early with no thread running.
        running_.store(false);
        started_.store(false);
        return;
    }
    try {
        aiThread_ = std::thread(&Monitors::aiLoop, this);
    } catch (const std::system_error& error) {
        // The image rows are still checked; aiThread_ stays unjoinable, so stop passes over it.
        log(LogLevel::Warn, std::string("AI monitor rows are not checked: ") + error.what());
    }
}

void Monitors::stop() {
    std::lock_guard lock(startStopMutex_);
    // Cleared before the joins, since the waits end on this flag. A monitor thread calling stop
    // would wait for itself.
    running_.store(false);
    if (imageThread_.joinable()) imageThread_.join();
    if (aiThread_.joinable()) aiThread_.join();
    activeRow_.store(-1);
    started_.store(false);
}

// The exchange returns the old value, so of several calls after one start only the first can get
// true.
bool Monitors::halt() { return running_.exchange(false); }

std::string Monitors::statusLine() const {
    std::lock_guard lock(statusMutex_);
    return statusLine_;
}

std::vector<MonitorRow> Monitors::snapshotRows() const {
    std::lock_guard lock(rowsMutex_);
    return rows_;
}

RowState Monitors::rowState(const MonitorRow& row) const {
    std::lock_guard lock(stateMutex_);
    const auto found = rowStates_.find(row.id);
    return found != rowStates_.end() ? found->second : RowState{};
}

void Monitors::setRowState(const MonitorRow& row, const RowState& state) {
    // Rows without an id would all share one entry, so none is kept; rowState then answers with a
    // fresh state whose lastCheck is 0.
    if (row.id.empty()) return;
    std::lock_guard lock(stateMutex_);
    rowStates_[row.id] = state;
}

void Monitors::setStatus(std::string text) {
    std::lock_guard lock(statusMutex_);
    statusLine_ = std::move(text);
}

void Monitors::raiseAlert(const Alert& alert) {
    // Both threads can raise alerts, so a slow callback also holds up the other thread's next
    // alert.
    std::lock_guard lock(alertMutex_);
    if (alertCallback_) alertCallback_(alert);
}

void Monitors::waitTick() {
    int64_t remainingMs = baseTickMs_.load();
    // A tick of 1000 takes four slices of 250. If setRows lowers it to 100 during the first,
    // min(750, 100) leaves 100 to wait. A tick of 0 skips the loop.
    while (remainingMs > 0 && running_.load()) {
        const int64_t sliceMs = std::min<int64_t>(remainingMs, kTickSliceMs);
        seams_.sleepUntil(seams_.nowNs() + sliceMs * kNsPerMs, running_, kSleepSliceMs);
        // A shorter tick set meanwhile cuts the wait short; a longer one does not stretch it.
        remainingMs = std::min<int64_t>(remainingMs - sliceMs, baseTickMs_.load());
    }
}

void Monitors::waitGap() {
    const int32_t gapMs = gapMs_.load();
    if (gapMs > 0) seams_.sleepUntil(seams_.nowNs() + gapMs * kNsPerMs, running_, kSleepSliceMs);
}

vision::CaptureRequest Monitors::captureRequest() const {
    // The same request as the run's screen steps, so both are served from one cached frame.
    return vision::lookRequest(&running_);
}

}  // namespace vel::monitor
