#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/image.h"

namespace vel::vision {

// The options of one question to the AI-vision provider.
struct AiRequest {
    std::string model;                           // handed to the provider unchanged
    std::string reasoning;                       // handed to the provider unchanged
    std::string temperature;                     // as text, handed to the provider unchanged
    int32_t requestTimeoutMs = 0;                // one request's time-out, for the provider only
    const std::atomic<bool>* running = nullptr;  // the caller's keep-going flag, or null
    int32_t retryBudgetMs = 0;  // how long after the first try failed questions may be asked again; <= 0: one try
};

// The answering service. Gets one whole PNG or JPEG file of at most 3 MiB, the question, the mode and the
// request; fills the answer, the points (x, y pairs, each a percentage of the picture's width and height)
// and, on failure, the error text. Returns true when it answered. Runs on the asking thread.
using AiVisionProvider =
    std::function<bool(const std::vector<uint8_t>& picture, const std::string& question, int mode,
                       const AiRequest& request, std::string& answer, std::vector<double>& points, std::string& error)>;

// The one process-wide provider hook, empty at start. The player never installs one; a host that does must
// do so before the first question, since askers read it without a lock.
AiVisionProvider& aiVisionProvider();

// True when a provider is installed. Callers test this first and give their own refusal.
bool aiVisionAvailable();

// "explain" for 2, "read" for 3, "count" for every other mode.
const char* aiModeName(int mode);

// Where the retry loop reads the time and how it pauses; tests put a fake clock here so retries cost no
// real time.
struct RetryClock {
    std::function<int64_t()> nowNs;                     // steady clock, nanoseconds
    std::function<void(int64_t microseconds)> sleepUs;  // blocks the calling thread
};

// The steady clock and preciseSleep.
RetryClock systemRetryClock();

// Asks `provider` (which must not be empty), and after a failure asks again with pauses of 1, 2, 4, then 8 s
// while the next try would still start inside the request's retry budget. The running flag is read after
// every failed try and at most 50 ms apart while pausing; a running provider call is not interrupted.
// Answer, points and error are cleared before every try, so a failure leaves the last try's outputs (or
// "Stopped before the answer arrived." when the flag ended a pause). Blocks the calling thread throughout.
bool askWithRetry(const AiVisionProvider& provider, const std::vector<uint8_t>& picture, const std::string& question,
                  int mode, const AiRequest& request, std::string& answer, std::vector<double>& points,
                  std::string& error, const RetryClock& clock);

// Asks the installed provider a question about `picture`: refuses without a provider or with an empty
// picture, prepares the picture (preparePicture at 3 MiB), then askWithRetry on the steady clock. Returns
// true with the provider's answer and points, else false with `error` set. Runs on the caller's thread and
// may block it for the whole retry budget plus the provider's own time.
bool askAi(const Image& picture, const std::string& question, int mode, const AiRequest& request, std::string& answer,
           std::vector<double>& points, std::string& error);

}  // namespace vel::vision
