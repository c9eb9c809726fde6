/*
 * Measures how long renderScript takes to turn a list of steps into a listing, together with its
 * line map. The steps are made up once, before the timed loop, from a repeating pattern of five.
 * Running it with 1,000 and 10,000 steps shows how the cost grows with length.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "macro/script_listing.h"

namespace {

// A plausible large macro: clicks, image waits with variables, value blocks and comments in sections.
std::vector<vel::RecordedEvent> sampleSteps(int count) {
    std::vector<vel::RecordedEvent> steps;
    for (int i = 0; i < count; ++i) {
        vel::RecordedEvent e;
        // Integer division puts 100 steps in a row on one node: step 250 gets node 2.
        e.recordingNode = i / 100;
        e.componentName = "Part";
        switch (i % 5) {
            case 0:
                e.type = vel::EventType::Click;
                e.x = i;
                e.y = 2 * i;
                break;
            case 1:
                e.type = vel::EventType::WaitImage;
                e.image = "button";
                e.intovar = "found";
                break;
            // Opens a block that the default case closes two steps later: 7 opens, 8 is the body,
            // 9 closes. Blocks balance only when count is a multiple of 5, as both registered
            // sizes are.
            case 2:
                e.type = vel::EventType::LoopStart;
                e.loopkind = vel::LoopKind::IfValue;
                e.text = "${found.x} > 100 and ${count} < 3";
                break;
            case 3:
                e.type = vel::EventType::SetVar;
                e.var = "count";
                e.text = "${count} + 1";
                break;
            default:
                e.type = vel::EventType::LoopEnd;
                break;
        }
        steps.push_back(e);
    }
    return steps;
}

void renderScriptSteps(benchmark::State& state) {
    const auto steps = sampleSteps(static_cast<int>(state.range(0)));
    std::vector<int32_t> lineMap;
    for (auto _ : state) {
        std::string listing = vel::renderScript(steps, &lineMap);
        benchmark::DoNotOptimize(listing);
    }
    // One item is one step, so the rates of both sizes compare directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(renderScriptSteps)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
