#pragma once

// A recording input backend and small step builders for the Player's tests.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/player.h"
#include "engine/run_state.h"
#include "support/null_playback_backend.h"
#include "macro/recorded_event.h"

namespace vel::test {

class RecordingBackend final : public NullPlaybackBackend {
public:
    RecordingBackend() : NullPlaybackBackend({"recording", "Recording", "test backend", 0}) {}

    input::InputResult open() override {
        record("open");
        open_ = true;
        return {};
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    input::InputResult key(uint16_t usage, bool down) override {
        record("key " + std::to_string(usage) + (down ? " down" : " up"));
        return {};
    }
    input::InputResult releaseAll() override {
        record("releaseAll");
        return {};
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::atomic<bool> open_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Step builders: only the fields a test cares about.
inline RecordedEvent step(EventType type) {
    RecordedEvent event;
    event.type = type;
    return event;
}
// A comment carrying a name; the trace executor below records the name when the step runs.
inline RecordedEvent mark(std::string name) {
    RecordedEvent event = step(EventType::Comment);
    event.text = std::move(name);
    return event;
}
inline RecordedEvent labelled(std::string label) {
    RecordedEvent event = step(EventType::Marker);
    event.label = std::move(label);
    return event;
}
inline RecordedEvent jump(std::string target) {
    RecordedEvent event = step(EventType::Goto);
    event.target = std::move(target);
    return event;
}
inline RecordedEvent head(LoopKind kind, std::string text = {}, int count = 2) {
    RecordedEvent event = step(EventType::LoopStart);
    event.loopkind = kind;
    event.text = text;
    event.image = std::move(text);
    event.count = count;
    return event;
}
inline RecordedEvent tail() { return step(EventType::LoopEnd); }
inline RecordedEvent setVar(std::string name, std::string text) {
    RecordedEvent event = step(EventType::SetVar);
    event.var = std::move(name);
    event.text = std::move(text);
    return event;
}
inline RecordedEvent sleepFor(double seconds) {
    RecordedEvent event = step(EventType::Sleep);
    event.s = seconds;
    return event;
}
inline Recording recordingOf(std::vector<RecordedEvent> events) {
    Recording recording;
    recording.events = std::move(events);
    return recording;
}

// Waits (up to a generous limit) until the run ends by itself, then joins the worker through stop.
inline bool waitForEnd(Player& player, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (player.active.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool ended = !player.active.load();
    // An ended run leaves `running` set; remember it before stop clears it.
    return ended;
}

// A Player whose comment steps write their text into `trace` and whose image conditions answer from
// `onScreen`, recording each crop asked about in `probed`.
struct TracingPlayer {
    RecordingBackend backend;
    Player player{&backend};
    std::mutex mutex;
    std::vector<std::string> trace;
    std::vector<std::string> probed;
    std::vector<std::string> onScreen;

    explicit TracingPlayer(ExecutorTable table = defaultExecutors()) {
        table.set(EventType::Comment, [this](Player&, RunState&, const RecordedEvent& event) {
            std::lock_guard lock(mutex);
            trace.push_back(event.text);
            return true;
        });
        table.imageCondition = [this](Player&, RunState&, const RecordedEvent& event) {
            std::lock_guard lock(mutex);
            probed.push_back(event.image);
            for (const auto& name : onScreen) {
                if (name == event.image) return true;
            }
            return false;
        };
        player.setExecutors(std::move(table));
    }
    ~TracingPlayer() { player.stop(); }

    // Plays to the end and returns the trace joined by blanks.
    std::string play(const Recording& recording, int repeat = 1) {
        player.start(recording, repeat, 1.0);
        waitForEnd(player);
        player.stop();
        std::lock_guard lock(mutex);
        std::string joined;
        for (const auto& entry : trace) joined += (joined.empty() ? "" : " ") + entry;
        return joined;
    }
};

}  // namespace vel::test
