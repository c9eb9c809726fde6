// One look of an image step at a full-HD frame: the crop still at its saved place (found by the search
// area alone), and the crop moved away (the area misses, the whole frame is searched).
#include <benchmark/benchmark.h>

#include <random>

#include "engine/image_steps.h"
#include "macro/crop_library.h"
#include "platform/system/heap_tuning.h"

namespace {

// As the player does at start: large buffers stay in the heap from one search to the next.
[[maybe_unused]] const bool kHeapTuned = (vel::platform::keepLargeBuffersInHeap(), true);

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

vel::Image noise(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    vel::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (uint32_t& pixel : image.pixels) pixel = static_cast<uint32_t>(random()) | 0xFF000000u;
    return image;
}

void paste(vel::Image& target, const vel::Image& piece, int32_t x, int32_t y) {
    for (int32_t row = 0; row < piece.height; ++row) {
        for (int32_t col = 0; col < piece.width; ++col) {
            target.pixels[static_cast<size_t>((y + row) * target.width + x + col)] =
                piece.pixels[static_cast<size_t>(row * piece.width + col)];
        }
    }
}

void imageStepLook(benchmark::State& state) {
    const bool moved = state.range(0) != 0;
    vel::Crop crop;
    crop.name = "button";
    crop.image = noise(120, 40, 7);
    crop.x = 900;
    crop.y = 500;
    crop.w = 120;
    crop.h = 40;
    vel::Image screen = noise(kWidth, kHeight, 1);
    paste(screen, crop.image, moved ? 200 : 910, moved ? 900 : 505);
    vel::vision::CaptureFrame frame;
    frame.image = std::move(screen);
    frame.screenRect = vel::Rect{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        const vel::vision::Match match = vel::searchCrop(crop, frame, vel::Rect{}, vel::vision::MatchOptions{});
        if (!match.found) state.SkipWithError("crop not found");
        benchmark::DoNotOptimize(match);
    }
}
BENCHMARK(imageStepLook)->Arg(0)->Arg(1)->ArgNames({"moved"})->Unit(benchmark::kMillisecond);

}  // namespace
