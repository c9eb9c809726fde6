// Cost of getting a screen picture under the AI provider's 3 MiB limit: a desktop-like full-HD frame
// (goes as PNG), a noisy full-HD frame (JPEG ladder) and a noisy 4K frame (shrinking passes).
#include <benchmark/benchmark.h>

#include <random>

#include "vision/ai_picture.h"
#include "vision/picture_shrink.h"

namespace {

vel::Image makeFrame(int32_t width, int32_t height, bool noisy) {
    std::mt19937 random(11);
    vel::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Flat panels with a few text-like speckled strips, like a desktop with windows.
            uint32_t pixel = ((x / 240 + y / 135) % 2) ? 0xFFF0F0F0u : 0xFF2B2B2Bu;
            if (noisy || (y % 40 < 12 && x % 300 < 200)) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = pixel;
        }
    }
    return image;
}

void preparePictureBench(benchmark::State& state, int32_t width, int32_t height, bool noisy) {
    const vel::Image frame = makeFrame(width, height, noisy);
    std::vector<uint8_t> bytes;
    std::string error;
    for (auto _ : state) {
        const bool ok = vel::vision::preparePicture(frame, bytes, error);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void boxDownscaleBench(benchmark::State& state) {
    const vel::Image frame = makeFrame(3840, 2160, true);
    for (auto _ : state) benchmark::DoNotOptimize(vel::vision::boxDownscale(frame, 2150, 1209));
}

}  // namespace

BENCHMARK_CAPTURE(preparePictureBench, desktop_fullhd, 1920, 1080, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preparePictureBench, noise_fullhd, 1920, 1080, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preparePictureBench, noise_4k, 3840, 2160, true)->Unit(benchmark::kMillisecond);
BENCHMARK(boxDownscaleBench)->Unit(benchmark::kMillisecond);
