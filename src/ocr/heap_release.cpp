#include "ocr/heap_release.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/heap_tuning.h"

namespace vel::ocr {

namespace {

constexpr std::chrono::seconds kQuietBeforeRelease{1};

class HeapReleaser {
public:
    void readStarted() {
        std::lock_guard lock(mutex_);
        ++reading_;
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
            const std::vector<std::function<void()>> steps = steps_;
            lock.unlock();
            for (const auto& step : steps) step();
            platform::returnFreeHeapToSystem();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    int reading_ = 0;
    bool pending_ = false;
    bool started_ = false;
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

}  // namespace vel::ocr
