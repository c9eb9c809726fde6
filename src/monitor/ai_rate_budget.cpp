#include "monitor/ai_rate_budget.h"

namespace vel::monitor {

bool AiRateBudget::take(int64_t nowNs) {
    std::lock_guard lock(mutex_);
    while (!stamps_.empty() && nowNs - stamps_.front() >= kWindowNs) stamps_.pop_front();
    if (stamps_.size() >= kQuestionsPerWindow) return false;
    stamps_.push_back(nowNs);
    return true;
}

}  // namespace vel::monitor
