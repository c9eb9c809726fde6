/*
 * Combines a processor check made once with a process-wide switch that is read afresh at every
 * call.
 */
#include "vision/vector_width.h"

#include <atomic>

namespace vel::vision {
namespace {

std::atomic<bool>& allowed() {
    static std::atomic<bool> value{true};
    return value;
}

}  // namespace

bool wideVectorsAvailable() {
    static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // Relaxed order suffices because the flag publishes no other data.
    return present && allowed().load(std::memory_order_relaxed);
}

void setWideVectorsAllowed(bool permitted) { allowed().store(permitted, std::memory_order_relaxed); }

}  // namespace vel::vision
