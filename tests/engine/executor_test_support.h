#pragma once

// Fakes for the executors that touch the desktop and the system: a backend that traces every input call
// with its time, a key sink, and a launcher that records command lines instead of running them.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/executor_services.h"
#include "engine/player.h"
#include "engine/system_launcher.h"
#include "foundation/logger.h"
#include "foundation/timing.h"
#include "fake_screen.h"
#include "player_test_support.h"

namespace vel::test {

struct InputCall {
    enum Kind { Move, Down, Up, Wheel, Text, Key } kind;
    Point point{};  // Move
    int value = 0;  // button, notches or key usage
    std::string text;
    int64_t atNs = 0;
};

class TraceBackend final : public NullPlaybackBackend {
public:
    TraceBackend() : NullPlaybackBackend({"trace", "Trace", "test backend", 0}) {}

    // What cursorPosition answers; nothing = the backend cannot report it. `cursorFollows` makes it the
    // last point moved to.
    std::optional<Point> cursor;
    bool cursorFollows = false;
    std::optional<input::InputResult> refuseText;

    std::vector<InputCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<InputCall> only(InputCall::Kind kind) const {
        std::vector<InputCall> out;
        for (const InputCall& call : calls())
            if (call.kind == kind) out.push_back(call);
        return out;
    }
    // "D" and "U" for button presses, "M" for moves, "W" for wheel: the shape of what happened.
    std::string shape() const {
        std::string out;
        for (const InputCall& call : calls()) out += "MDUWTK"[call.kind];
        return out;
    }

    input::InputResult key(uint16_t usage, bool) override { return add({InputCall::Key, {}, usage, {}, 0}); }
    input::InputResult mouseButton(uint8_t button, bool down) override {
        return add({down ? InputCall::Down : InputCall::Up, {}, button, {}, 0});
    }
    input::InputResult moveAbsolute(Point point) override {
        std::lock_guard lock(mutex_);
        if (cursorFollows) cursor = point;
        calls_.push_back({InputCall::Move, point, 0, {}, steadyNowNs()});
        return {};
    }
    input::InputResult wheel(int32_t notches) override { return add({InputCall::Wheel, {}, notches, {}, 0}); }
    input::InputResult typeText(std::string_view utf8) override {
        add({InputCall::Text, {}, 0, std::string(utf8), 0});
        return refuseText.value_or(input::InputResult{});
    }
    std::optional<Point> cursorPosition() override {
        std::lock_guard lock(mutex_);
        return cursor;
    }

private:
    input::InputResult add(InputCall call) {
        std::lock_guard lock(mutex_);
        call.atNs = steadyNowNs();
        calls_.push_back(std::move(call));
        return {};
    }
    mutable std::mutex mutex_;
    std::vector<InputCall> calls_;
};

class KeyTrace final : public IKeyEvents {
public:
    struct Event {
        uint16_t usage;
        bool down;
        int64_t atNs;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void keyEvent(uint16_t usage, bool down) override {
        std::lock_guard lock(mutex_);
        events_.push_back({usage, down, steadyNowNs()});
    }
    void clear() override {}
    void setPaused(bool) override {}

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// A process that ends with `exitCode` after `pollsBeforeExit` polls, or never when that is negative.
class ScriptedProcess final : public ILaunchedProcess {
public:
    ScriptedProcess(int exitCode, int pollsBeforeExit) : exitCode_(exitCode), polls_(pollsBeforeExit) {}
    std::optional<int> poll() override {
        if (polls_ < 0) return std::nullopt;
        if (polls_-- > 0) return std::nullopt;
        return exitCode_;
    }

private:
    int exitCode_;
    int polls_;
};

// Records what it was asked to start; never starts anything.
class FakeLauncher final : public ISystemLauncher {
public:
    bool refuse = false;
    int exitCode = 0;
    int pollsBeforeExit = 0;  // negative: the process never ends
    bool asSuperuser = false;

    std::vector<std::vector<std::string>> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::unique_ptr<ILaunchedProcess> startCommand(const std::string& command, std::string* error) override {
        return start({"<shell>", command}, error);
    }
    std::unique_ptr<ILaunchedProcess> startProgram(const std::vector<std::string>& argv, std::string* error) override {
        return start(argv, error);
    }
    bool superuser() const override { return asSuperuser; }

private:
    std::unique_ptr<ILaunchedProcess> start(std::vector<std::string> argv, std::string* error) {
        std::lock_guard lock(mutex_);
        started_.push_back(std::move(argv));
        if (refuse) {
            if (error) *error = "refused";
            return nullptr;
        }
        return std::make_unique<ScriptedProcess>(exitCode, pollsBeforeExit);
    }
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> started_;
};

// Captures INFO and WARN lines while it lives.
class LogCapture {
public:
    LogCapture() {
        addLogSink([this](LogLevel level, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(level == LogLevel::Warn ? "WARN " : "INFO ") + line);
        });
    }
    ~LogCapture() { clearLogSinks(); }
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A Player on the trace backend and key sink, with comment steps tracing their text, the default
// executors, the given launcher and a scripted screen.
struct ExecutorHarness {
    TraceBackend backend;
    KeyTrace keys;
    FakeLauncher fakeLauncher;
    FakeScreen screen;
    Player player;
    std::mutex mutex;
    std::vector<std::string> trace;

    explicit ExecutorHarness(ISystemLauncher* launcher = nullptr)
        : player(&backend, PlayerSeams{&keys, nullptr}) {
        ExecutorServices services{launcher != nullptr ? launcher : &fakeLauncher, &screen};
        ExecutorTable table = defaultExecutors(services);
        table.set(EventType::Comment, [this](Player&, RunState&, const RecordedEvent& event) {
            std::lock_guard lock(mutex);
            trace.push_back(event.text);
            return true;
        });
        player.setExecutors(std::move(table));
        player.setRandomSeed(7);
    }
    ~ExecutorHarness() { player.stop(); }

    // Plays the steps once to their end; returns the comment trace joined by blanks.
    std::string play(std::vector<RecordedEvent> steps, double speed = 1.0) {
        player.start(recordingOf(std::move(steps)), 1, speed);
        waitForEnd(player);
        player.stop();
        return traced();
    }
    std::string traced() {
        std::lock_guard lock(mutex);
        std::string joined;
        for (const auto& entry : trace) joined += (joined.empty() ? "" : " ") + entry;
        return joined;
    }
    // Starts the steps and returns at once.
    void begin(std::vector<RecordedEvent> steps, double speed = 1.0) {
        player.start(recordingOf(std::move(steps)), 1, speed);
    }
};

inline double msBetween(int64_t fromNs, int64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e6; }

}  // namespace vel::test
