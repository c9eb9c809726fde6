/*
 * Puts a question about a picture to the installed provider and repeats it after failures. The
 * picture is checked and encoded once, and the same bytes go out on every try. Time is read and
 * spent only through the clock passed in, and the caller's flag can end the wait between tries.
 */
#include "vision/ai_vision.h"

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/timing.h"
#include "vision/ai_picture.h"
#include "vision/ai_vision_log_texts.h"

namespace vel::vision {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kFirstPauseMs = 1000;
constexpr int64_t kLongestPauseMs = 8000;
// How often a pause between tries looks at the caller's running flag.
constexpr int64_t kStopCheckMs = 50;

// A null flag means the caller can't stop the question.
bool stopRequested(const AiRequest& request) { return request.running != nullptr && !request.running->load(); }

}  // namespace

AiVisionProvider& aiVisionProvider() {
    // Built on the first call, and returned by reference so that a host installs its provider by
    // assigning to it.
    static AiVisionProvider provider;
    return provider;
}

bool aiVisionAvailable() { return static_cast<bool>(aiVisionProvider()); }

const char* aiModeName(int mode) {
    switch (mode) {
        case 2:
            return "explain";
        case 3:
            return "read";
        default:
            return "count";
    }
}

RetryClock systemRetryClock() { return RetryClock{steadyNowNs, preciseSleep}; }

bool askWithRetry(const AiVisionProvider& provider, const std::vector<uint8_t>& picture, const std::string& question,
                  int mode, const AiRequest& request, std::string& answer, std::vector<double>& points,
                  std::string& error, const RetryClock& clock) {
    const int64_t startNs = clock.nowNs();
    // A zero budget makes the first resume time fall past the deadline, so there is one try.
    const int64_t budgetNs = request.retryBudgetMs >= 1 ? int64_t{request.retryBudgetMs} * kNsPerMs : 0;
    int64_t pauseMs = kFirstPauseMs;
    for (int attempt = 1;; ++attempt) {
        answer.clear();
        points.clear();
        error.clear();
        if (provider(picture, question, mode, request, answer, points, error)) return true;
        // Tested after the success return, so an answer that arrives despite a stop is still
        // delivered. The provider's own error text stays here.
        if (stopRequested(request)) return false;

        // Counted from the end of the failed try, so slow tries use up the budget too. With 5000
        // ms and instant failures, tries start at 0, 1 and 3 s; the next would start at 7 s and is
        // given up.
        const int64_t resumeNs = clock.nowNs() + pauseMs * kNsPerMs;
        if (resumeNs >= startNs + budgetNs) return false;
        log(LogLevel::Info, kTryFailedPrefix.text() + decimalText(attempt) + " failed (" + error +
                                ") - asking again in " + decimalText(pauseMs / 1000) + "s");

        // The flag is read once more after the last slice as well: a stop that arrives at the very end of a
        // pause must not start another provider call.
        for (;;) {
            if (stopRequested(request)) {
                answer.clear();
                points.clear();
                error = "Stopped before the answer arrived.";
                return false;
            }
            const int64_t leftNs = resumeNs - clock.nowNs();
            if (leftNs <= 0) break;
            // Nanoseconds become microseconds: a full slice is 50,000. A remainder under 1000 ns
            // would divide to 0, so it is raised to 1.
            clock.sleepUs(std::max<int64_t>(1, std::min(leftNs, kStopCheckMs * kNsPerMs) / 1000));
        }
        pauseMs = std::min(2 * pauseMs, kLongestPauseMs);
    }
}

bool askAi(const Image& picture, const std::string& question, int mode, const AiRequest& request, std::string& answer,
           std::vector<double>& points, std::string& error) {
    // Cleared here as well, since the refusals below return before the retry loop does its own
    // clearing.
    answer.clear();
    points.clear();
    error.clear();
    const AiVisionProvider& provider = aiVisionProvider();
    if (!provider) {
        error = "AI vision needs the Velmaron app and a signed-in account.";
        return false;
    }
    if (picture.empty()) {
        error = "There was nothing to look at.";
        return false;
    }
    std::vector<uint8_t> bytes;
    // An encoding failure is final: the same picture would fail again, so it stays outside the
    // retries.
    if (!preparePicture(picture, bytes, error)) return false;
    return askWithRetry(provider, bytes, question, mode, request, answer, points, error, systemRetryClock());
}

}  // namespace vel::vision
