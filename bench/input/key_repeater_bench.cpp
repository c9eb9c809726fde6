// How fast a macro key event reaches the backend through the repeat thread, and how closely held keys
// repeat at the configured rate (target: within 1 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/timing.h"
#include "input/key_repeater.h"
#include "support/null_playback_backend.h"

namespace {

using namespace vel;

// Notes when each key call arrives; everything else is a no-op.
class StampingBackend final : public test::NullPlaybackBackend {
public:
    StampingBackend() : NullPlaybackBackend({"stamping", "Stamping", "Notes call times.", 0}) {}

    std::atomic<int64_t> lastCallNs{0};
    std::mutex mutex;
    std::vector<int64_t> repeatTimes;
    bool recordRepeats = false;

    input::InputResult key(uint16_t, bool down) override {
        int64_t now = steadyNowNs();
        lastCallNs.store(now);
        if (recordRepeats && down) {
            std::lock_guard lock(mutex);
            repeatTimes.push_back(now);
        }
        return {};
    }
};

// From the keyEvent call to the backend call on the repeat thread (and the full hand-off round trip).
void BM_KeyEventToBackend(benchmark::State& state) {
    StampingBackend backend;
    input::KeyRepeater repeater;
    repeater.setBackend(&backend);
    repeater.start();
    std::vector<int64_t> latencies;
    latencies.reserve(1 << 16);
    bool down = true;
    for (auto _ : state) {
        int64_t before = steadyNowNs();
        repeater.keyEvent(0x04, down);
        latencies.push_back(backend.lastCallNs.load() - before);
        down = !down;
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2] / 1000.0;
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
    }
}
BENCHMARK(BM_KeyEventToBackend)->UseRealTime();

// One held key for two seconds at the given rate: the achieved rate over the whole span of repeats.
void BM_RepeatRate(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    double achieved = 0;
    double worstLateMs = 0;
    for (auto _ : state) {
        StampingBackend backend;
        input::KeyRepeater repeater;
        repeater.setBackend(&backend);
        repeater.configure(KeyRepeatSettings{true, 1, rate, 0.0});
        repeater.start();
        backend.recordRepeats = true;
        repeater.keyEvent(0x04, true);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        repeater.keyEvent(0x04, false);
        std::lock_guard lock(backend.mutex);
        const std::vector<int64_t>& t = backend.repeatTimes;  // t[0] is the press itself
        if (t.size() < 3) continue;
        achieved = (t.size() - 2) * 1e9 / static_cast<double>(t.back() - t[1]);
        // How late single repeats come against the ideal schedule from the first repeat.
        const double intervalNs = static_cast<int64_t>(1e6 / rate) * 1000.0;
        for (size_t i = 1; i < t.size(); ++i)
            worstLateMs = std::max(worstLateMs, (t[i] - (t[1] + (i - 1) * intervalNs)) / 1e6);
    }
    state.counters["configured_hz"] = rate;
    state.counters["achieved_hz"] = achieved;
    state.counters["error_pct"] = achieved > 0 ? (achieved - rate) / rate * 100.0 : 100.0;
    state.counters["worst_late_ms"] = worstLateMs;
}
BENCHMARK(BM_RepeatRate)->Arg(31)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
