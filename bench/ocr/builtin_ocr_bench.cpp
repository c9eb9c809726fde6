// The built-in OCR with the real models: warm reads of a small crop and of a full-HD screen, loading the
// models, the memory they hold, the processor time the runtime's workers take while the engine is idle, and
// the share of words read right on pictures drawn with real fonts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ocr/builtin_ocr.h"
#include "ocr/builtin_ocr_engine.h"
#include "platform/system/heap_tuning.h"
#include "support/rendered_text.h"
#include "resident_memory.h"
#include "word_scoring.h"

namespace {

// As in the player, whose main tunes the heap before anything else.
[[maybe_unused]] const bool kHeapTuned = (vel::platform::keepLargeBuffersInHeap(), true);

using vel::Image;
using vel::Point;
using vel::bench::residentMegabytes;
using vel::test::DrawnText;
using vel::test::TextPicture;

const Image& cropPicture() {
    static const Image picture = [] {
        TextPicture scene;
        scene.width = 300;
        scene.height = 60;
        scene.pointSize = 18;
        scene.texts = {{12, 38, "Download complete"}};
        return vel::test::renderText(scene);
    }();
    return picture;
}

// A screen full of text: 40 rows of four lines of four words, 160 lines in all.
const Image& screenPicture() {
    static const Image picture = [] {
        TextPicture scene;
        scene.width = 1920;
        scene.height = 1080;
        scene.pointSize = 14;
        const char* words[] = {"Report", "Quarter", "revenue", "grew", "by", "12%", "while", "costs", "fell",
                               "Open",   "Save",    "Export",  "Print", "Close", "Settings", "Help", "Total", "2024"};
        int w = 0;
        for (int row = 0; row < 40; ++row) {
            for (int col = 0; col < 4; ++col) {
                std::string line;
                for (int k = 0; k < 4; ++k) line += std::string(words[w++ % std::size(words)]) + " ";
                scene.texts.push_back(DrawnText{40 + col * 470, 40 + row * 25, line});
            }
        }
        return vel::test::renderText(scene);
    }();
    return picture;
}

// A more usual screen: a title, a menu column, a few paragraph lines, buttons and a status line; 20 lines in all.
const Image& fewLinesScreenPicture() {
    static const Image picture = [] {
        TextPicture scene;
        scene.width = 1920;
        scene.height = 1080;
        scene.pointSize = 14;
        scene.texts = {{860, 24, "Quarterly report - Editor"}};
        const char* menu[] = {"Open", "Save", "Export", "Print", "Settings", "Help", "Close"};
        for (int i = 0; i < 7; ++i) scene.texts.push_back(DrawnText{30, 120 + i * 60, menu[i]});
        const char* paragraph[] = {"Revenue grew by 12% in the third quarter while costs fell slightly.",
                                   "The new office opened in March and hired forty people by the summer.",
                                   "Sales in the northern region remain below the target set last year.",
                                   "Total for 2024: 1,234,567.89 before taxes and exchange differences."};
        for (int i = 0; i < 4; ++i) scene.texts.push_back(DrawnText{400, 200 + i * 40, paragraph[i]});
        const char* buttons[] = {"OK", "Cancel", "Apply", "Retry"};
        for (int i = 0; i < 4; ++i) scene.texts.push_back(DrawnText{1300 + i * 140, 900, buttons[i]});
        scene.texts.push_back(DrawnText{30, 1060, "Ready"});
        scene.texts.push_back(DrawnText{1500, 1060, "Line 12, Column 48"});
        scene.texts.push_back(DrawnText{400, 600, "Connection lost, retry in 5 seconds"});
        scene.texts.push_back(DrawnText{400, 700, "user@example.org signed in"});
        return vel::test::renderText(scene);
    }();
    return picture;
}

void requireEngine(benchmark::State& state) {
    if (!vel::ocr::builtinOcr().ready) state.SkipWithError(vel::ocr::builtinOcr().error.c_str());
}

// Resident memory of a process that has loaded the engine and read a small crop, then the full-HD screen, and
// two seconds after that read, as a macro that reads the screen once and goes on holds it. Registered first, so
// that no other benchmark has loaded or read anything yet.
void BM_ResidentMemory(benchmark::State& state) {
    const double before = residentMegabytes();
    requireEngine(state);
    const double loaded = residentMegabytes();
    vel::ocr::recognizeBuiltin(cropPicture(), Point{});
    const double afterSmallRead = residentMegabytes();
    vel::ocr::recognizeBuiltin(screenPicture(), Point{});
    const double afterFullHdRead = residentMegabytes();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double later = residentMegabytes();
    for (auto _ : state) benchmark::DoNotOptimize(later);
    state.counters["rss_before_mb"] = before;
    state.counters["rss_loaded_mb"] = loaded;
    state.counters["rss_after_small_read_mb"] = afterSmallRead;
    state.counters["rss_after_full_hd_read_mb"] = afterFullHdRead;
    state.counters["rss_2s_later_mb"] = later;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1);

void readWarm(benchmark::State& state, const Image& picture) {
    requireEngine(state);
    if (picture.empty()) state.SkipWithError("convert did not draw the picture");
    std::size_t lines = vel::ocr::recognizeBuiltin(picture, Point{}).lines.size();  // warm-up
    for (auto _ : state) {
        benchmark::DoNotOptimize(lines = vel::ocr::recognizeBuiltin(picture, Point{}).lines.size());
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_BuiltinCrop300x60(benchmark::State& state) { readWarm(state, cropPicture()); }
BENCHMARK(BM_BuiltinCrop300x60)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One long line, as a read of a status bar or a sentence gives: the recogniser's share of the time is large.
void BM_BuiltinLongLine(benchmark::State& state) {
    static const Image picture = [] {
        TextPicture scene;
        scene.width = 1000;
        scene.height = 40;
        scene.pointSize = 14;
        scene.texts = {{10, 26, "Revenue grew by 12% in the third quarter while costs fell, and the new office opened."}};
        return vel::test::renderText(scene);
    }();
    readWarm(state, picture);
}
BENCHMARK(BM_BuiltinLongLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BuiltinFullHdScreen(benchmark::State& state) { readWarm(state, screenPicture()); }
BENCHMARK(BM_BuiltinFullHdScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BuiltinFullHdFewLines(benchmark::State& state) { readWarm(state, fewLinesScreenPicture()); }
BENCHMARK(BM_BuiltinFullHdFewLines)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same screen without text: the detector's share of the time above, since no line is recognised.
void BM_BuiltinFullHdBlank(benchmark::State& state) {
    static const Image blank = [] {
        TextPicture scene;
        scene.width = 1920;
        scene.height = 1080;
        return vel::test::renderText(scene);
    }();
    readWarm(state, blank);
}
BENCHMARK(BM_BuiltinFullHdBlank)->Unit(benchmark::kMillisecond)->Iterations(10);

// Loading from the program's sections: reading the bytes and creating the three sessions.
void BM_ModelLoading(benchmark::State& state) {
    for (auto _ : state) {
        vel::ocr::BuiltinOcr engine;
        vel::ocr::startBuiltinOcr(engine, vel::ocr::readProgramOcrResource);
        if (!engine.ready) state.SkipWithError(engine.error.c_str());
    }
}
BENCHMARK(BM_ModelLoading)->Unit(benchmark::kMillisecond)->Iterations(3);

// Processor time of the whole process during a second of doing nothing right after a read: the runtime's
// worker threads must sleep, not spin.
void BM_IdleCpuAfterRead(benchmark::State& state) {
    requireEngine(state);
    double percent = 0.0;
    for (auto _ : state) {
        vel::ocr::recognizeBuiltin(cropPicture(), Point{});
        const std::clock_t start = std::clock();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        percent = 100.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    }
    state.counters["idle_cpu_percent"] = percent;
}
BENCHMARK(BM_IdleCpuAfterRead)->Unit(benchmark::kMillisecond)->Iterations(1);

// Words read right, word by word with blanks and case kept, over phrases in four fonts, five sizes and two
// colour schemes; the blanks the models lost are a figure of their own.
void BM_WordAccuracy(benchmark::State& state) {
    requireEngine(state);
    vel::bench::reportWordAccuracy(state, [](const Image& picture) { return vel::ocr::recognizeBuiltin(picture, Point{}).text; });
}
BENCHMARK(BM_WordAccuracy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
