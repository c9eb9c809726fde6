#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vel::monitor {

// A sliding window over the AI questions the monitors sent: at most 20 in any 60 s. Spans runs: nothing
// empties it but time. Any thread.
class AiRateBudget {
public:
    static constexpr int64_t kWindowNs = 60'000'000'000;
    static constexpr std::size_t kQuestionsPerWindow = 20;

    // Forgets questions 60 s old or older; then, when fewer than 20 remain, counts one more at `nowNs` and
    // says yes.
    bool take(int64_t nowNs);

private:
    std::mutex mutex_;
    std::deque<int64_t> stamps_;  // oldest first
};

}  // namespace vel::monitor
