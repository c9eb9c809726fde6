#include "ocr/heap_release.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/heap_tuning.h"

namespace vel::ocr {

namespace {

constexpr std::chrono::seconds kQuietBeforeRelease{1};

class HeapReleaser {
public:
    // Waits for the step of a release in progress to end; the release then stops before its next step.
    void readStarted() {
        std::unique_lock lock(mutex_);
        ++reading_;
        idle_.wait(lock, [this] { return !releasing_; });
    }

    void addStep(std::function<void()> step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }

    void readEnded() {
        std::lock_guard lock(mutex_);
        --reading_;
        due_ = std::chrono::steady_clock::now() + kQuietBeforeRelease;
        pending_ = true;
        if (!started_) {
            try {
                std::thread(&HeapReleaser::run, this).detach();
                started_ = true;
            } catch (const std::system_error&) {
                pending_ = false;  // no thread to be had: the memory stays with the heap, as before
                return;
            }
        }
        wake_.notify_one();
    }

    unsigned long releasesDone() {
        std::lock_guard lock(mutex_);
        return releasesDone_;
    }

private:
    // Sleeps until a read has ended, then until a quiet second has passed since the last one.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_; });
            while (pending_ && (reading_ > 0 || std::chrono::steady_clock::now() < due_)) {
                if (reading_ > 0)
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, due_);
            }
            if (!pending_) continue;
            pending_ = false;
            if (release(lock)) ++releasesDone_;
        }
    }

    // Runs the steps, then hands the heap back, one piece at a time with the lock let go. A read that wants
    // to start meanwhile waits for the piece under way and cuts the rest short: the read that ends after it
    // asks for a release of its own. True when every piece ran.
    bool release(std::unique_lock<std::mutex>& lock) {
        const std::vector<std::function<void()>> steps = steps_;
        bool whole = true;
        for (std::size_t piece = 0; piece <= steps.size() && whole; ++piece) {
            if (reading_ > 0) {
                whole = false;
                break;
            }
            releasing_ = true;
            lock.unlock();
            if (piece < steps.size())
                steps[piece]();
            else
                platform::returnFreeHeapToSystem();
            lock.lock();
            releasing_ = false;
            idle_.notify_all();
        }
        return whole;
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // the releasing thread waits on it
    std::condition_variable idle_;  // reads that wait for a piece of a release wait on it
    int reading_ = 0;               // reads under way and reads waiting to start
    bool pending_ = false;
    bool started_ = false;
    bool releasing_ = false;        // a piece of a release runs, without the lock
    unsigned long releasesDone_ = 0;
    std::chrono::steady_clock::time_point due_;
    std::vector<std::function<void()>> steps_;
};

// Never freed, like its detached thread, which may still wait on it while the process exits.
HeapReleaser& releaser() {
    static HeapReleaser* const instance = new HeapReleaser;
    return *instance;
}

}  // namespace

HeapReleaseAfterRead::HeapReleaseAfterRead() { releaser().readStarted(); }

HeapReleaseAfterRead::~HeapReleaseAfterRead() { releaser().readEnded(); }

void addHeapReleaseStep(std::function<void()> step) { releaser().addStep(std::move(step)); }

unsigned long heapReleasesDone() { return releaser().releasesDone(); }

}  // namespace vel::ocr
