// Matching and colour search on full-HD frames. Run the whole program at once: the plain OpenCV
// baseline is registered first, so it runs before the band search switches OpenCV to one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "foundation/image.h"
#include "platform/heap_tuning.h"
#include "vision/color_blobs.h"
#include "vision/template_matching.h"

namespace {

// As the player does at start: large buffers stay in the heap from one search to the next.
[[maybe_unused]] const bool kHeapTuned = (vel::platform::keepLargeBuffersInHeap(), true);

using vel::Image;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// Seeded noise: the worst case for the matcher's content-independent work.
const Image& noiseFrame() {
    static const Image frame = [] {
        std::mt19937 random(1);
        Image image;
        image.width = kWidth;
        image.height = kHeight;
        image.pixels.resize(static_cast<size_t>(kWidth) * kHeight);
        for (uint32_t& pixel : image.pixels) {
            pixel = static_cast<uint32_t>(random()) | 0xFF000000u;
        }
        return image;
    }();
    return frame;
}

// Something like a desktop: flat panels, lines of small dark marks standing for text, a photo-like
// noisy area, and a few red patches of different sizes.
const Image& desktopFrame() {
    static const Image frame = [] {
        std::mt19937 random(2);
        Image image;
        image.width = kWidth;
        image.height = kHeight;
        image.pixels.assign(static_cast<size_t>(kWidth) * kHeight, rgb(236, 236, 240));
        auto fill = [&](int x0, int y0, int w, int h, uint32_t pixel) {
            for (int y = y0; y < y0 + h; ++y) {
                std::fill_n(image.pixels.begin() + y * kWidth + x0, w, pixel);
            }
        };
        fill(0, 0, kWidth, 40, rgb(40, 44, 52));
        fill(0, 40, 300, kHeight - 40, rgb(250, 250, 250));
        for (int line = 0; line < 60; ++line) {
            for (int x = 320; x < 1500; x += 7) {
                if (random() % 3 != 0) {
                    fill(x, 60 + line * 16, 4, 9, rgb(30, 30, 30));
                }
            }
        }
        for (int y = 700; y < 1000; ++y) {
            for (int x = 1500; x < 1900; ++x) {
                image.pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint32_t>(random()) | 0xFF000000u;
            }
        }
        for (int i = 0; i < 12; ++i) {
            fill(100 + i * 140, 1020, 10 + i * 8, 10 + i * 4, rgb(220, 20, 30));
        }
        return image;
    }();
    return frame;
}

Image templateOf(int32_t w, int32_t h) { return noiseFrame().crop(900, 500, w, h); }

void plainMatchTemplate(benchmark::State& state) {
    const auto w = static_cast<int32_t>(state.range(0));
    const auto h = static_cast<int32_t>(state.range(1));
    vel::vision::MatchOptions options;
    options.gray = state.range(2) != 0;
    const cv::Mat frame = vel::vision::prepareForMatch(noiseFrame(), options);
    const cv::Mat templ = vel::vision::prepareForMatch(templateOf(w, h), options);
    for (auto _ : state) {
        cv::Mat scores;
        cv::matchTemplate(frame, templ, scores, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::minMaxLoc(scores, nullptr, &best);
        benchmark::DoNotOptimize(best);
    }
    state.counters["cvThreads"] = cv::getNumThreads();
}

void findImageBands(benchmark::State& state) {
    const Image templ = templateOf(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    vel::vision::MatchOptions options;
    options.gray = state.range(2) != 0;
    for (auto _ : state) {
        const vel::vision::Match match = vel::vision::findImage(noiseFrame(), templ, options);
        if (match.x != 900 || match.y != 500) {
            state.SkipWithError("template not found where it was cut");
        }
        benchmark::DoNotOptimize(match);
    }
}

// The first search of an image step: the crop's saved place grown by twice its size on each side, at
// least 80 pixels, cut at the screen's edges.
void findImageNearSavedPlace(benchmark::State& state) {
    const auto w = static_cast<int32_t>(state.range(0));
    const auto h = static_cast<int32_t>(state.range(1));
    const Image templ = templateOf(w, h);
    const int32_t mx = std::max(80, 2 * w);
    const int32_t my = std::max(80, 2 * h);
    const int32_t left = std::max(900 - mx, 0);
    const int32_t top = std::max(500 - my, 0);
    const vel::Rect area{left, top, std::min(kWidth, 900 + w + mx) - left, std::min(kHeight, 500 + h + my) - top};
    vel::vision::MatchOptions options;
    options.gray = state.range(2) != 0;
    for (auto _ : state) {
        const vel::vision::Match match = vel::vision::findImageInRegion(noiseFrame(), {0, 0}, templ, area, options);
        if (!match.found) {
            state.SkipWithError("template not found near its saved place");
        }
        benchmark::DoNotOptimize(match);
    }
}

// Find-all searches the whole frame on the calling thread and keeps the whole score map.
void findAllImagesWhole(benchmark::State& state) {
    const Image templ = templateOf(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    vel::vision::MatchOptions options;
    options.gray = state.range(2) != 0;
    for (auto _ : state) {
        const std::vector<vel::vision::Match> matches = vel::vision::findAllImages(noiseFrame(), templ, options, 5);
        if (matches.size() != 1 || matches[0].x != 900 || matches[0].y != 500) {
            state.SkipWithError("not exactly the template's own place found");
        }
        benchmark::DoNotOptimize(matches);
    }
}

void colorBlobs(benchmark::State& state) {
    const Image& frame = state.range(0) == 0 ? desktopFrame() : noiseFrame();
    const vel::HsvBand red{true, 170, 120, 120, 10, 255, 255};
    for (auto _ : state) {
        auto blobs = vel::vision::findColorBlobs(frame, red, 20, 50);
        benchmark::DoNotOptimize(blobs);
    }
}

void plainMatchTemplateOneThread(benchmark::State& state) {
    cv::setNumThreads(1);
    plainMatchTemplate(state);
}

// Both template sizes in colour, then both in grey.
void bothSizesInColourAndGrey(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"w", "h", "grey"});
    for (int64_t grey : {0, 1}) {
        bench->Args({32, 32, grey});
        bench->Args({120, 40, grey});
    }
}

}  // namespace

BENCHMARK(plainMatchTemplate)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(findImageBands)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plainMatchTemplateOneThread)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(findImageNearSavedPlace)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(findAllImagesWhole)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(colorBlobs)->ArgNames({"noise"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
