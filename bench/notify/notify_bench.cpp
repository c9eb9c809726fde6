// The notifier's two costs: the time from notify to the request reaching a (local) server, and the alert picture
// of a full-HD screen (grab, shrink, encode), which notify pays on the caller's thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "notify/alert_picture.h"
#include "notify/https_posting.h"
#include "notify/notifier.h"
#include "platform/https/https_post.h"
#include "support/https_test_server.h"
#include "support/temp_home.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

vel::notify::NotifierSettings chatSettings(bool telegram, bool discord) {
    vel::notify::NotifierSettings settings;
    settings.enabled = true;
    settings.tray = false;
    settings.telegram = telegram;
    settings.botToken = "42:bench";
    settings.chatId = "7";
    settings.discord = discord;
    settings.webhookUrl = "https://discord.com/api/webhooks/1/bench";
    return settings;
}

bool waitForFile(const std::filesystem::path& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(path)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Desktop content that JPEG cannot squeeze to nothing: gradients with some texture, like a real screen.
vel::Image desktopPicture(int width, int height) {
    vel::Image image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = (x * 255 / width) & 0xFF, g = (y * 255 / height) & 0xFF;
            const std::uint32_t b = ((x / 8 + y / 8) % 2) ? 0xE0 : 0x20;
            image.pixels[static_cast<std::size_t>(y) * width + x] = 0xFF000000 | r << 16 | g << 8 | b;
        }
    return image;
}

// From notify on the caller's thread to the request stored by the local server (its recording included).
void BM_NotifyToServer(benchmark::State& state) {
    static vel::test::TempHome home;
    vel::notify::initHttps();
    vel::test::HttpsTestServer server;
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    vel::platform::setHttpsTestRoute(server.caFile(), server.connectTo());
    vel::notify::Notifier notifier;
    notifier.applySettings(chatSettings(state.range(0) == 0, state.range(0) == 1));
    int sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        notifier.notify("Velmaron", "benchmark");
        if (!waitForFile(server.requestJson(++sent))) {
            state.SkipWithError("the request did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    vel::platform::setHttpsTestRoute("", "");
}
BENCHMARK(BM_NotifyToServer)->Arg(0)->Arg(1)->ArgName("discord")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// Shrinking and encoding a full-HD grab at each image quality (0: shrink to 1280 and JPEG, 2: JPEG, 4: PNG).
void BM_AlertPictureEncode(benchmark::State& state) {
    const vel::Image desktop = desktopPicture(1920, 1080);
    const vel::notify::ScreenReader screen{[] { return vel::Rect{0, 0, 1920, 1080}; },
                                           [&desktop](const vel::Rect&) { return desktop; }};
    vel::notify::NotifierSettings settings;
    settings.pictureSource = 2;
    settings.imageQuality = static_cast<std::int32_t>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const vel::notify::Bytes picture = vel::notify::makeAlertPicture(settings, nullptr, screen);
        bytes = picture.size();
        benchmark::DoNotOptimize(picture.data());
    }
    state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_AlertPictureEncode)->Arg(0)->Arg(2)->Arg(4)->ArgName("quality")->Unit(benchmark::kMillisecond);

// The whole alert picture of a full-HD Xvfb screen at the player's default quality: grab, then JPEG.
void BM_AlertPictureLiveScreen(benchmark::State& state) {
    vel::test::XvfbServer xvfb(1920, 1080);
    if (!xvfb.ok()) {
        state.SkipWithError(xvfb.error().c_str());
        return;
    }
    vel::notify::NotifierSettings settings;
    settings.pictureSource = 2;
    for (auto _ : state) {
        const vel::notify::Bytes picture = vel::notify::makeAlertPicture(settings, nullptr, vel::notify::liveScreen());
        if (picture.empty()) {
            state.SkipWithError("no picture");
            break;
        }
        benchmark::DoNotOptimize(picture.data());
    }
}
BENCHMARK(BM_AlertPictureLiveScreen)->Unit(benchmark::kMillisecond);

}  // namespace
