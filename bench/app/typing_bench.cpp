// Typing through the sealed player, timed where a user sees it: a focused window on a private X server reads
// what a macro of one text step types. Timed from starting the player to the first key event the window
// reads, and to the last letter of 1,000 and 5,000 ASCII letters. Every round checks that the window got
// exactly the text, since a fast wrong result is no result.
//
// Another build can be timed in the same run, paired round by round with this one (the order alternating, so
// neither always gets the warmer caches): set VEL_BENCH_BASELINE_BUILD to that build's folder, or
// VEL_BENCH_BASELINE_PLAYER and VEL_BENCH_BASELINE_SEAL to its player and seal tool. The player under test is
// this build's, or VEL_BENCH_PLAYER and VEL_BENCH_SEAL. The counters then give both medians, their ratio and
// the rounds in which the player under test was the slower one.
// Run: VEL_BENCH_BASELINE_BUILD=/path/to/other/build build/bench/app/typing_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sealed_player.h"
#include "support/temp_home.h"
#include "support/xvfb_server.h"

// Xlib's macros clash with the benchmark headers: last.
#include "support/x_receiver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
// Far above any healthy run, so that only a player that stopped typing ends a round this way.
constexpr auto kRoundTimeout = std::chrono::seconds(30);

struct Build {
    fs::path player;
    fs::path seal;
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

Build buildUnderTest() {
    Build build{VEL_PLAYER, VEL_SEAL_TOOL};
    if (const std::string player = environment("VEL_BENCH_PLAYER"); !player.empty()) build.player = player;
    if (const std::string seal = environment("VEL_BENCH_SEAL"); !seal.empty()) build.seal = seal;
    return build;
}

// The build to pair with, when one is named: a build folder gives both programs at their places in it, and a
// program named on its own wins over the folder's.
std::optional<Build> baselineBuild() {
    Build build;
    if (const std::string folder = environment("VEL_BENCH_BASELINE_BUILD"); !folder.empty()) {
        build.player = fs::path(folder) / "src/app/velmaron-player";
        build.seal = fs::path(folder) / "tools/seal/velmaron-seal";
    }
    if (const std::string player = environment("VEL_BENCH_BASELINE_PLAYER"); !player.empty()) build.player = player;
    if (const std::string seal = environment("VEL_BENCH_BASELINE_SEAL"); !seal.empty()) build.seal = seal;
    if (build.player.empty() && build.seal.empty()) return std::nullopt;
    return build;
}

// Upper- and lower-case letters in an order that repeats no pattern a cache or the typing could lean on, the
// same on every run.
std::string asciiLetters(int count) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    uint32_t state = 2463534242u;
    for (int i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text += kLetters[state % 52];
    }
    return text;
}

std::string typingMacro(const std::string& text) {
    return R"({"format": 14, "title": "Bench", "recording": {"version": 4, "events": [{"t": "typetext", "text": ")" +
           text + R"("}]}})";
}

struct Round {
    double firstEventMs = 0;
    double lastLetterMs = 0;
    std::string error;  // empty when the window got exactly the text and the player ended well
};

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Waits for the player to end, giving it the round's time and then ending it; its wait status.
int reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

// Starts the sealed player and reads the window's events as they come in, noting when the first key event and
// the last letter arrive. The reading blocks in poll() on the connection, so an event is timed when it reaches
// this process, not at the next turn of a sleep.
Round typeOnce(vel::test::XReceiver& window, const fs::path& player, const std::string& display,
               const std::string& text) {
    Round round;
    window.collect(10);  // nothing of the round before is counted
    window.typedText.clear();
    const std::u32string expected(text.begin(), text.end());
    std::optional<Clock::time_point> firstEvent;
    std::optional<Clock::time_point> lastLetter;

    const auto start = Clock::now();
    const pid_t pid = vel::bench::startPlayer(player, {"--silent"}, {"DISPLAY=" + display});
    const auto deadline = start + kRoundTimeout;
    while (!lastLetter && Clock::now() < deadline) {
        while (!lastLetter && XPending(window.display) > 0) {
            XEvent event;
            XNextEvent(window.display, &event);
            const auto now = Clock::now();
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (!firstEvent && (event.type == KeyPress || event.type == KeyRelease)) firstEvent = now;
            window.typedText += window.typed({event});
            if (window.typedText.size() >= expected.size()) lastLetter = now;
        }
        pollfd fd{ConnectionNumber(window.display), POLLIN, 0};
        if (!lastLetter) poll(&fd, 1, 100);
    }
    const int status = reap(pid, deadline);
    window.collect(20);  // anything typed after the last letter makes the text wrong

    if (!firstEvent) {
        round.error = "the window never received a key event";
    } else if (!lastLetter || window.typedText != expected) {
        round.error = "the window received " + std::to_string(window.typedText.size()) + " characters, not the " +
                      std::to_string(expected.size()) + " letters of the text";
        const auto differs = std::mismatch(expected.begin(), expected.end(), window.typedText.begin(),
                                           window.typedText.end());
        round.error += " (first difference at " + std::to_string(differs.first - expected.begin()) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        round.error = "the player did not end with code 0";
    } else {
        round.firstEventMs = msSince(start, *firstEvent);
        round.lastLetterMs = msSince(start, *lastLetter);
    }
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

enum class Until { FirstKeyEvent, LastLetter };

void timeTyping(benchmark::State& state, Until until, int letters) {
    vel::test::TempHome home;
    vel::test::XvfbServer server(640, 480);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    vel::test::XReceiver window(server.display());
    if (!window.ok()) {
        state.SkipWithError("no window on the private X server");
        return;
    }
    const std::string text = asciiLetters(letters);
    const Build tested = buildUnderTest();
    const std::optional<Build> baseline = baselineBuild();
    const fs::path player = vel::bench::sealPlayer(vel::test::makeTempDir("vel-bench"), typingMacro(text),
                                                   tested.seal, tested.player);
    fs::path baselinePlayer;
    if (baseline)
        baselinePlayer = vel::bench::sealPlayer(vel::test::makeTempDir("vel-bench"), typingMacro(text),
                                                baseline->seal, baseline->player);
    if (player.empty() || (baseline && baselinePlayer.empty())) {
        state.SkipWithError(player.empty() ? "sealing the player under test failed"
                                           : "sealing the baseline player failed");
        return;
    }
    const auto timed = [until](const Round& round) {
        return until == Until::FirstKeyEvent ? round.firstEventMs : round.lastLetterMs;
    };
    // One untimed round each: the first start of a freshly written program reads it from disk.
    for (const fs::path& warm : {player, baselinePlayer})
        if (!warm.empty()) typeOnce(window, warm, server.display(), text);

    std::vector<double> testedMs;
    std::vector<double> baselineMs;
    int slowerRounds = 0;
    for (auto _ : state) {
        const bool baselineFirst = baseline && testedMs.size() % 2 == 1;
        Round theirs;
        if (baselineFirst) theirs = typeOnce(window, baselinePlayer, server.display(), text);
        const Round ours = typeOnce(window, player, server.display(), text);
        if (baseline && !baselineFirst) theirs = typeOnce(window, baselinePlayer, server.display(), text);
        if (!ours.error.empty() || !theirs.error.empty()) {
            const std::string error = ours.error.empty() ? "baseline player: " + theirs.error : ours.error;
            state.SkipWithError(error.c_str());
            break;
        }
        testedMs.push_back(timed(ours));
        state.SetIterationTime(timed(ours) / 1000.0);
        if (baseline) {
            baselineMs.push_back(timed(theirs));
            slowerRounds += timed(ours) > timed(theirs);
        }
    }
    if (testedMs.empty()) return;
    state.counters["median_ms"] = median(testedMs);
    if (baseline) {
        state.counters["base_median_ms"] = median(baselineMs);
        state.counters["ratio"] = median(testedMs) / median(baselineMs);
        state.counters["slower_rounds"] = slowerRounds;
    }
}

void TypingStartToFirstKeyEvent(benchmark::State& state) { timeTyping(state, Until::FirstKeyEvent, 1000); }
BENCHMARK(TypingStartToFirstKeyEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void TypingStartToLastLetter(benchmark::State& state) {
    timeTyping(state, Until::LastLetter, static_cast<int>(state.range(0)));
}
BENCHMARK(TypingStartToLastLetter)
    ->ArgName("letters")
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

}  // namespace
