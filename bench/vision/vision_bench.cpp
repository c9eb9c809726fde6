// Matching and colour search on full-HD frames, each beside the plain OpenCV way to the same answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "foundation/image.h"
#include "platform/system/heap_tuning.h"
#include "vision/color_blobs.h"
#include "vision/opencv_searches.h"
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

// Ours against the plain OpenCV way of getting the same answer, on the same frame in the same process:
// ours in the timed loop, then the baseline, run as often (at least three times) after it, so that neither
// runs in the other's wake of evicted caches and freed memory. The reported time is ours; the counters
// give both medians in milliseconds and the baseline's time over ours. OpenCV runs on one thread, as the
// process has it once a search ran.
template <typename Ours, typename Baseline>
void sideBySide(benchmark::State& state, const Ours& ours, const Baseline& baseline) {
    vel::vision::keepOpenCvSingleThreaded();
    std::vector<double> oursSeconds;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        oursSeconds.push_back(seconds);
    }
    std::vector<double> baselineSeconds;
    while (baselineSeconds.size() < std::max<size_t>(3, std::min<size_t>(oursSeconds.size(), 9))) {
        const auto t0 = std::chrono::steady_clock::now();
        baseline();
        baselineSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const double oursMedian = median(oursSeconds);
    const double baselineMedian = median(baselineSeconds);
    state.counters["ours_ms"] = 1000.0 * oursMedian;
    state.counters["baseline_ms"] = 1000.0 * baselineMedian;
    state.counters["ratio"] = baselineMedian / oursMedian;
}

// The best place: findImage against cv::matchTemplate and cv::minMaxLoc on the prepared pictures.
void bestMatch(benchmark::State& state) {
    const Image templ = templateOf(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    vel::vision::MatchOptions options;
    options.gray = state.range(2) != 0;
    const cv::Mat frame = vel::vision::prepareForMatch(noiseFrame(), options);
    const cv::Mat preparedTempl = vel::vision::prepareForMatch(templ, options);
    sideBySide(
        state,
        [&] {
            const vel::vision::Match match = vel::vision::findImage(noiseFrame(), templ, options);
            if (match.x != 900 || match.y != 500) {
                state.SkipWithError("template not found where it was cut");
            }
            benchmark::DoNotOptimize(match);
        },
        [&] {
            cv::Mat scores;
            cv::matchTemplate(frame, preparedTempl, scores, cv::TM_CCOEFF_NORMED);
            double best = 0;
            cv::minMaxLoc(scores, nullptr, &best);
            benchmark::DoNotOptimize(best);
        });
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

// Every place: findAllImages against one plain score map and its maxima, suppressed as the search does.
void findAll(benchmark::State& state) {
    const Image templ = templateOf(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    vel::vision::MatchOptions options;
    options.gray = state.range(2) != 0;
    const cv::Mat frame = vel::vision::prepareForMatch(noiseFrame(), options);
    const cv::Mat preparedTempl = vel::vision::prepareForMatch(templ, options);
    sideBySide(
        state,
        [&] {
            const std::vector<vel::vision::Match> matches = vel::vision::findAllImages(noiseFrame(), templ, options, 5);
            if (matches.size() != 1 || matches[0].x != 900 || matches[0].y != 500) {
                state.SkipWithError("not exactly the template's own place found");
            }
            benchmark::DoNotOptimize(matches);
        },
        [&] {
            cv::Mat scores;
            cv::matchTemplate(frame, preparedTempl, scores, cv::TM_CCOEFF_NORMED);
            const cv::Rect whole(0, 0, scores.cols, scores.rows);
            for (int i = 0; i < 5; ++i) {
                double best = 0;
                cv::Point at;
                cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
                if (best < options.threshold) {
                    break;
                }
                scores(cv::Rect(at.x - templ.width / 2, at.y - templ.height / 2, templ.width + 1, templ.height + 1) &
                       whole)
                    .setTo(-1.0);
            }
            benchmark::DoNotOptimize(scores.data);
        });
}

// Colour mask and blobs: findColorBlobs against OpenCV's own pipeline for the same band: HSV conversion,
// inRange (two ranges for a hue band through red) and connected components with statistics.
void colourBlobs(benchmark::State& state) {
    const Image& frame = state.range(0) == 0 ? desktopFrame() : noiseFrame();
    const vel::HsvBand red{true, 170, 120, 120, 10, 255, 255};
    const cv::Mat bgra(frame.height, frame.width, CV_8UC4, const_cast<uint32_t*>(frame.pixels.data()));
    sideBySide(
        state,
        [&] {
            auto blobs = vel::vision::findColorBlobs(frame, red, 20, 50);
            benchmark::DoNotOptimize(blobs);
        },
        [&] {
            cv::Mat bgr;
            cv::Mat hsv;
            cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
            cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
            cv::Mat upper;
            cv::Mat lower;
            cv::inRange(hsv, cv::Scalar(red.hLo, red.sLo, red.vLo), cv::Scalar(179, red.sHi, red.vHi), upper);
            cv::inRange(hsv, cv::Scalar(0, red.sLo, red.vLo), cv::Scalar(red.hHi, red.sHi, red.vHi), lower);
            cv::Mat mask = upper | lower;
            cv::Mat labels;
            cv::Mat stats;
            cv::Mat centroids;
            const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
            benchmark::DoNotOptimize(count);
        });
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

BENCHMARK(bestMatch)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(findImageNearSavedPlace)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(findAll)->Apply(bothSizesInColourAndGrey)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(colourBlobs)->ArgNames({"noise"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
