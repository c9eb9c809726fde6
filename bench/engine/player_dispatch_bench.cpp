// Dispatch overhead of the run loop: a pass over 100,000 steps that do nothing (comments and markers).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <thread>

#include "engine/player.h"
#include "support/null_playback_backend.h"

namespace {

using NullBackend = vel::test::NullPlaybackBackend;

constexpr int kSteps = 100'000;

vel::Recording noOpRecording() {
    vel::Recording recording;
    recording.events.resize(kSteps);
    for (int i = 0; i < kSteps; ++i) {
        recording.events[static_cast<size_t>(i)].type = i % 2 == 0 ? vel::EventType::Comment : vel::EventType::Marker;
        if (i % 1000 == 0) recording.events[static_cast<size_t>(i)].label = "marker " + std::to_string(i);
    }
    return recording;
}

void perStepCounter(benchmark::State& state) {
    state.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSteps,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The run itself, from the worker's start to its end: indexes, the pass and the end of the run.
void BM_DispatchNoOpSteps(benchmark::State& state) {
    auto recording = std::make_shared<const vel::Recording>(noOpRecording());
    NullBackend backend;
    vel::Player player(&backend);
    for (auto _ : state) {
        player.start(recording, 1, 1.0);
        // Polling finely keeps the wait for the worker from adding to the time measured.
        while (!player.finished.load()) std::this_thread::yield();
        state.PauseTiming();
        player.stop();
        state.ResumeTiming();
    }
    perStepCounter(state);
}
BENCHMARK(BM_DispatchNoOpSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the copying start, which every run from a plain Recording pays for (the copy grows with
// the size of a step record, not with what the steps do).
void BM_StartWithCopyAndDispatch(benchmark::State& state) {
    const vel::Recording recording = noOpRecording();
    NullBackend backend;
    vel::Player player(&backend);
    for (auto _ : state) {
        player.start(recording, 1, 1.0);
        while (!player.finished.load()) std::this_thread::yield();
        player.stop();
    }
    perStepCounter(state);
}
BENCHMARK(BM_StartWithCopyAndDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
