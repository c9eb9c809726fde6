#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "macro/crop_library.h"
#include "macro/macro_document.h"
#include "monitor/ai_rate_budget.h"
#include "monitor/alert.h"
#include "monitor/monitor_seams.h"
#include "monitor/search_memory.h"

namespace vel::monitor {

// What a row saw at its last check. Rows that share an id share one.
struct RowState {
    bool found = false;
    int64_t lastCheck = 0;  // steady-clock nanoseconds; 0: never checked
};

using AlertCallback = std::function<void(const Alert&)>;
// Told of a row that is off for good, with the reason as a sentence: it names a crop whose picture cannot be
// read on this machine (its decoder library is missing).
using RowOffCallback = std::function<void(const std::string& reason)>;

// Runs a macro's monitor rows beside playback, on two threads of its own: the image thread checks the image
// rows against one screen capture per pass; the AI thread asks the AI-vision gateway about the AI rows,
// within a budget of 20 questions a minute. Each change a row sees becomes an Alert for the callback.
//
// Threads: any thread may call setRows, setGapMs, halt and the readers. start and stop come from the
// application's own threads, never from a monitor thread: stop joins them, and the alert callback runs on
// them (it uses halt). setAlertCallback and setObserver come before the first start. The callback runs on
// the thread that raised the alert with the alert mutex held, so alerts are handled one at a time; it must
// not call start or stop.
class Monitors {
public:
    explicit Monitors(MonitorSeams seams = {});
    ~Monitors();
    Monitors(const Monitors&) = delete;
    Monitors& operator=(const Monitors&) = delete;

    // The document's crops, not owned; set before the rows and left alone while the threads run.
    const vision::CropLibrary* cropLibrary = nullptr;

    // Replaces the rows; running threads take them up at their next pass. Keeps the state of rows whose id
    // stays.
    void setRows(std::vector<MonitorRow> rows);
    // The pause after an alert before the next row of the same pass; negative counts as 0.
    void setGapMs(int32_t gapMs);
    void setAlertCallback(AlertCallback callback);
    // Set before the first start. Called on the image thread, without any lock of the object, once for each
    // crop that cannot be read, at the first check of a row that names it; such rows stay off.
    void setRowOffCallback(RowOffCallback callback);
    // Called at the start of an image pass at most every `periodMs` (below 1: never); while it is set a pass
    // captures the screen even without usable rows.
    void setObserver(std::function<void()> observer, int32_t periodMs);

    // Starts both threads with every row unseen; nothing while they are started.
    void start();
    // Ends both threads and waits for them; afterwards no callback runs until the next start.
    void stop();
    // Asks both threads to end without waiting for them: for the alert callback, which runs on one of them.
    // The next stop or start joins them. Returns whether they were running.
    bool halt();

    bool started() const { return started_.load(); }
    bool running() const { return running_.load(); }
    int32_t baseTickMs() const { return baseTickMs_.load(); }
    int32_t gapMs() const { return gapMs_.load(); }
    // Index (in the pass's copy of the rows) of the row being checked, or -1.
    int32_t activeRow() const { return activeRow_.load(); }
    // Alerts raised since the last start.
    int32_t alertCount() const { return alertCount_.load(); }
    std::string statusLine() const;

private:
    std::vector<MonitorRow> snapshotRows() const;
    RowState rowState(const MonitorRow& row) const;
    void setRowState(const MonitorRow& row, const RowState& state);
    void setStatus(std::string text);
    void raiseAlert(const Alert& alert);
    void waitTick();
    void waitGap();
    vision::CaptureRequest captureRequest() const;

    // Image thread (image_row_loop.cpp).
    void regularLoop();
    void serveObserver();
    // One image row of a pass; true when it raised an alert.
    bool checkImageRow(const MonitorRow& row, const SearchMemory::SharedFrame& frame);

    // AI thread (ai_row_loop.cpp).
    void aiLoop();
    bool takeAiBudget();
    void checkAiRow(const MonitorRow& row, RowState& state, const vision::CaptureFrame& frame);

    MonitorSeams seams_;

    mutable std::mutex rowsMutex_;
    std::vector<MonitorRow> rows_;
    mutable std::mutex stateMutex_;
    std::map<std::string, RowState> rowStates_;
    AiRateBudget aiBudget_;
    std::thread aiThread_;
    std::mutex alertMutex_;
    mutable std::mutex statusMutex_;
    std::string statusLine_;
    AlertCallback alertCallback_;
    std::thread imageThread_;
    std::mutex startStopMutex_;
    std::atomic<bool> started_{false};
    std::atomic<bool> running_{false};
    std::atomic<int32_t> baseTickMs_{1000};
    std::atomic<int32_t> activeRow_{-1};
    std::atomic<int64_t> startTime_{0};
    std::function<void()> observer_;
    int32_t observerPeriodMs_ = 0;
    int64_t observerLastCall_ = 0;
    std::atomic<int32_t> gapMs_{0};
    std::atomic<int32_t> alertCount_{0};
    SearchMemory searchMemory_;  // image thread only
    RowOffCallback rowOffCallback_;
    std::set<const Crop*> unreadableCropsTold_;  // image thread only; the crop library outlives the object
};

}  // namespace vel::monitor
