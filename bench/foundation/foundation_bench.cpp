/*
 * Times two ways of sleeping for 1 ms against each other, then key name lookup and UTF-8 decoding.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "foundation/key_table.h"
#include "foundation/text.h"
#include "foundation/timing.h"

namespace {

// Time per iteration minus 1 ms is the oversleep of one playback-sized sleep.
void BM_PreciseSleep1ms(benchmark::State& state) {
    for (auto _ : state) vel::preciseSleep(1000);
}
// Wall time must count here, since a sleeping thread uses almost no CPU time.
BENCHMARK(BM_PreciseSleep1ms)->UseRealTime();

void BM_StandardSleep1ms(benchmark::State& state) {
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::microseconds(1000));
}
BENCHMARK(BM_StandardSleep1ms)->UseRealTime();

// One iteration looks up five names, so the reported time is for five lookups.
void BM_KeyUsageFromName(benchmark::State& state) {
    const char* names[] = {"F6", "ctrl", "kpenter", "nosuchkey", "a"};
    for (auto _ : state) {
        for (const char* name : names) benchmark::DoNotOptimize(vel::keyUsageFromName(name));
    }
}
BENCHMARK(BM_KeyUsageFromName);

void BM_Utf8ToUtf32(benchmark::State& state) {
    // The 23-byte pattern mixes characters of one to four bytes; 45,591 copies give 1,048,593
    // bytes, just past 1 MiB.
    std::string text;
    while (text.size() < (1 << 20)) text += "Save as \xE2\x82\xAC caf\xC3\xA9 \xF0\x9F\x98\x80 ";
    for (auto _ : state) benchmark::DoNotOptimize(vel::utf8ToUtf32(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf32);

}  // namespace
