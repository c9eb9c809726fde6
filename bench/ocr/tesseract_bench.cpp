// Tesseract through the engine: its start, the memory a big read leaves, a small crop and a full-HD screen of
// mixed text read warm, and the words it reads right. The program carries Tesseract's English data as the
// player does. It links Tesseract directly, so the player's OpenMP limit applies only when set from outside:
// OMP_THREAD_LIMIT=1 gives the player's figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ocr/tesseract_ocr.h"
#include "platform/system/heap_tuning.h"
#include "support/rendered_text.h"
#include "resident_memory.h"
#include "word_scoring.h"

namespace {

// As in the player, whose main tunes the heap before anything else.
[[maybe_unused]] const bool kHeapTuned = (vel::platform::keepLargeBuffersInHeap(), true);

using vel::bench::residentMegabytes;
using vel::test::DrawnText;
using vel::test::renderText;

// The first use starts the engine: read the data, start Tesseract (a second API object without word lists
// starts on the first read that needs one and is not counted here).
void BM_TesseractStart(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ready = vel::ocr::tesseractReady();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ready) state.SkipWithError(vel::ocr::tesseractError().c_str());
    }
}
BENCHMARK(BM_TesseractStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

vel::test::TextPicture fullHdScreen();

// Resident memory after a small read, after a read of the full-HD screen and two seconds later, when the heap
// has been handed back. Registered before the other reads, after the start.
void BM_TesseractResidentMemory(benchmark::State& state) {
    if (!vel::ocr::tesseractReady()) {
        state.SkipWithError(vel::ocr::tesseractError().c_str());
        return;
    }
    const vel::Image small =
        renderText({.width = 300, .height = 60, .pointSize = 20, .texts = {{8, 38, "Order 4521 shipped"}}});
    const vel::Image screen = renderText(fullHdScreen());
    vel::ocr::recognizeTesseract(small, {}, -1, false, "");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double afterSmallRead = residentMegabytes();
    vel::ocr::recognizeTesseract(screen, {}, -1, false, "");
    const double afterFullHdRead = residentMegabytes();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double later = residentMegabytes();
    for (auto _ : state) benchmark::DoNotOptimize(later);
    state.counters["rss_after_small_read_mb"] = afterSmallRead;
    state.counters["rss_after_full_hd_read_mb"] = afterFullHdRead;
    state.counters["rss_2s_later_mb"] = later;
}
BENCHMARK(BM_TesseractResidentMemory)->Iterations(1);

// The lines read, in the order of the drawn texts they begin at: each goes to the drawn text whose baseline's
// left end lies nearest the bottom-left corner of its box. A table read column by column is then scored like
// one read row by row, and a line that runs on over several drawn texts keeps its words in their order.
std::string linesInDrawnOrder(const std::vector<DrawnText>& drawn, const std::vector<vel::ocr::OcrLine>& lines) {
    std::vector<std::pair<std::size_t, const vel::ocr::OcrLine*>> placed;
    for (const vel::ocr::OcrLine& line : lines) {
        const auto distance = [&line](const DrawnText& text) {
            const long long dx = line.box.x - text.x;
            const long long dy = line.box.y + line.box.h - text.baseline;
            return dx * dx + dy * dy;
        };
        const auto nearest = std::min_element(drawn.begin(), drawn.end(), [&](const DrawnText& a, const DrawnText& b) {
            return distance(a) < distance(b);
        });
        placed.emplace_back(static_cast<std::size_t>(nearest - drawn.begin()), &line);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->box.x < b.second->box.x;
    });
    std::string text;
    for (const auto& [index, line] : placed) text += line->text + "\n";
    return text;
}

// Drawn words that the read gave back, as a share, scored word by word like the built-in engine's set of lines:
// a word drawn eight times counts eight times only when it was read eight times.
double wordAccuracy(const std::vector<DrawnText>& drawn, const vel::ocr::ReadResult& read) {
    if (drawn.empty()) return 0.0;
    std::string drawnText;
    for (const DrawnText& text : drawn) drawnText += text.text + "\n";
    vel::bench::WordScore score;
    vel::bench::scoreReading(drawnText, linesInDrawnOrder(drawn, read.lines), score);
    return score.words == 0 ? 0.0 : static_cast<double>(score.wordsRight) / score.words;
}

void readWarm(benchmark::State& state, const vel::test::TextPicture& picture, int pageMode) {
    const vel::Image image = renderText(picture);
    if (image.empty() || !vel::ocr::tesseractReady()) {
        state.SkipWithError("no picture or no engine");
        return;
    }
    vel::ocr::ReadResult result = vel::ocr::recognizeTesseract(image, {}, pageMode, false, "");  // warm up
    for (auto _ : state) {
        result = vel::ocr::recognizeTesseract(image, {}, pageMode, false, "");
        benchmark::DoNotOptimize(result);
    }
    state.counters["lines"] = static_cast<double>(result.lines.size());
    state.counters["word_accuracy"] = wordAccuracy(picture.texts, result);
}

void BM_TesseractCrop300x60(benchmark::State& state) {
    readWarm(state, {.width = 300, .height = 60, .pointSize = 20, .texts = {{8, 38, "Order 4521 shipped"}}},
             static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TesseractCrop300x60)->Arg(11)->Arg(7)->Unit(benchmark::kMillisecond);

// A desktop-sized screen: a title, menu labels, a table of figures and a status line at several sizes.
vel::test::TextPicture fullHdScreen() {
    vel::test::TextPicture screen{.width = 1920, .height = 1080, .pointSize = 16};
    screen.texts.push_back({40, 40, "File Edit View Window Help"});
    const char* labels[] = {"Account", "Balance", "Pending", "Invoice", "Shipping", "Returns", "Payroll", "Expenses"};
    for (int row = 0; row < 8; ++row) {
        const int y = 140 + row * 80;
        screen.texts.push_back({80, y, labels[row]});
        screen.texts.push_back({500, y, std::to_string(1200 + row * 317) + " units"});
        screen.texts.push_back({1000, y, "Updated " + std::to_string(row + 10) + " minutes ago"});
    }
    screen.texts.push_back({40, 1040, "Ready Connected to server 12 items selected"});
    return screen;
}

void BM_TesseractFullHd(benchmark::State& state) { readWarm(state, fullHdScreen(), 11); }
BENCHMARK(BM_TesseractFullHd)->Unit(benchmark::kMillisecond);

// The built-in engine's set of lines, scored the same way: word by word, blanks and case kept.
void BM_TesseractWordAccuracy(benchmark::State& state) {
    if (!vel::ocr::tesseractReady()) {
        state.SkipWithError(vel::ocr::tesseractError().c_str());
        return;
    }
    vel::bench::reportWordAccuracy(state, [](const vel::Image& picture) {
        return vel::ocr::recognizeTesseract(picture, {}, -1, false, "").text;
    });
}
BENCHMARK(BM_TesseractWordAccuracy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
