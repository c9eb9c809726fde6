// The monitors and chats of the real sealed player on a private 1920x1080 Xvfb with a busy wallpaper:
// - the time from a picture appearing on the screen to its alert's request reaching a local HTTPS server
//   (Telegram, with or without a screenshot), at the default interval of one second and at 100 ms;
// - the CPU the player uses over 10 s while five rows watch, at the default interval, for pictures that never
//   come (target: under 5 % of one core), beside the same macro without rows.
// Run: build/bench/app/player_alert_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "sealed_player.h"
#include "support/https_test_server.h"
#include "support/noise_picture.h"
#include "support/temp_home.h"
#include "support/xvfb_server.h"

// Xlib's macros clash with the benchmark's names: include it last.
#include "support/x11_test_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private server with a busy wallpaper and a window that can show the watched picture.
struct Screen {
    vel::test::TempHome home;
    vel::test::XvfbServer server{1920, 1080};
    Display* display = XOpenDisplay(server.display().c_str());
    vel::Image picture = vel::test::noisePicture(24, 16, 7);
    Window window = 0;

    Screen() {
        if (display == nullptr) return;
        const Window wallpaper = vel::test::makeTestWindow(display, 0, 0, 1920, 1080, 0);
        vel::test::paintPicture(display, wallpaper, vel::test::noisePicture(1920, 1080, 3));
        XMapWindow(display, wallpaper);
        window = vel::test::makeTestWindow(display, 900, 500, 24, 16, 0);
        vel::test::paintPicture(display, window, picture);
        XSync(display, False);
    }
    void show(bool shown) { vel::test::showWindow(display, window, shown); }
};

std::string cropsAndRows(const Screen& screen, const std::string& rows, const std::string& chats) {
    std::string crops = R"({"name": "Logo", "w": 24, "h": 16, "png": ")" +
                        vel::encodeBase64(vel::encodePng(screen.picture)) + R"("})";
    for (uint32_t i = 0; i < 5; ++i)
        crops += R"(, {"name": "Absent)" + std::to_string(i) + R"(", "w": 24, "h": 16, "png": ")" +
                 vel::encodeBase64(vel::encodePng(vel::test::noisePicture(24, 16, 100 + i))) + R"("})";
    return R"(, "crops": {"crops": [)" + crops + R"(]}, "monitors": {)" + chats + R"("rows": [)" + rows + "]}";
}

// Seals an endless macro of one long sleep; empty when sealing failed.
fs::path sealEndless(const fs::path& dir, const std::string& extra) {
    return vel::bench::sealPlayer(dir, R"({"format": 14, "title": "Bench", "repeat": 0)" + extra +
                                           R"(, "recording": {"version": 4, "events": [{"t": "sleep", "s": 60}]}})");
}

pid_t startPlayer(const fs::path& player, const Screen& screen, std::vector<std::string> env) {
    env.insert(env.begin(), "DISPLAY=" + screen.server.display());
    return vel::bench::startPlayer(player, {"--silent"}, env);
}

void endPlayer(pid_t pid) {
    kill(pid, SIGTERM);  // stops the run like the stop key
    waitpid(pid, nullptr, 0);
}

// Arguments: the row's checkms (0: the default second) and whether the alert carries a screenshot.
void BM_PictureToChatRequest(benchmark::State& state) {
    Screen screen;
    const vel::test::HttpsTestServer https;
    if (screen.display == nullptr || !https.ok()) {
        state.SkipWithError("no X server or no HTTPS test server");
        return;
    }
    const int checkMs = static_cast<int>(state.range(0));
    const int intervalMs = checkMs > 0 ? checkMs : 1000;
    const fs::path dir = vel::test::makeTempDir("vel-bench");
    const fs::path player = sealEndless(
        dir, cropsAndRows(screen,
                          R"({"image": "logo", "telegram": true, "checkms": )" + std::to_string(checkMs) +
                              (state.range(1) != 0 ? R"(, "shot": true})" : "}"),
                          R"("botToken": "42:bench", "chatId": "7", )"));
    if (player.empty()) {
        state.SkipWithError("sealing failed");
        return;
    }
    screen.show(false);
    const pid_t pid = startPlayer(player, screen,
                                  {"VELMARON_TEST_CA_FILE=" + https.caFile(),
                                   "VELMARON_TEST_CONNECT_TO=" + https.connectTo()});
    std::this_thread::sleep_for(1s);  // started and watching
    std::mt19937 random(42);
    int requests = 0;
    for (auto _ : state) {
        screen.show(false);
        // Long enough gone for a check to miss it, then shown at a random phase of the interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs + 200 + random() % intervalMs));
        screen.show(true);
        const auto shown = std::chrono::steady_clock::now();
        if (!https.waitForRequests(++requests, 10s)) {
            state.SkipWithError("no request reached the server");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count());
    }
    endPlayer(pid);
    fs::remove_all(dir);
}
BENCHMARK(BM_PictureToChatRequest)
    ->ArgNames({"checkms", "shot"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({100, 1})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// CPU seconds the process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);  // utime and stime
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Argument: the number of idle rows (0 or 5), each watching at the default interval for a picture that is not
// on the screen. Counter: the player's share of one core over 10 s.
void BM_IdleRowsCpu(benchmark::State& state) {
    Screen screen;
    if (screen.display == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    std::string rows;
    for (int i = 0; i < state.range(0); ++i)
        rows += (i > 0 ? ", " : "") + std::string(R"({"image": "absent)") + std::to_string(i) + R"(", "popup": true})";
    const fs::path dir = vel::test::makeTempDir("vel-bench");
    const fs::path player = sealEndless(dir, cropsAndRows(screen, rows, ""));
    if (player.empty()) {
        state.SkipWithError("sealing failed");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const pid_t pid = startPlayer(player, screen, {});
        std::this_thread::sleep_for(1500ms);  // past the start and the first passes
        const double before = cpuSeconds(pid);
        std::this_thread::sleep_for(10s);
        share = (cpuSeconds(pid) - before) / 10.0;
        endPlayer(pid);
    }
    state.counters["cpu_percent_of_one_core"] = share * 100.0;
    fs::remove_all(dir);
}
BENCHMARK(BM_IdleRowsCpu)->ArgName("rows")->Arg(0)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
