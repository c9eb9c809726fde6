#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "foundation/timing.h"
#include "input/playback_backend.h"

namespace vel::test {

// Remembers every key call with its time and thread; everything else succeeds and does nothing.
class RecordingBackend final : public input::IPlaybackBackend {
public:
    struct KeyCall {
        uint16_t usage;
        bool down;
        int64_t atNs;
        std::thread::id thread;
    };

    std::vector<KeyCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count(uint16_t usage, bool down) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const KeyCall& call : calls_) n += call.usage == usage && call.down == down;
        return n;
    }

    const input::BackendInfo& info() const override { return info_; }
    input::InputResult open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    input::InputResult key(uint16_t usage, bool down) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({usage, down, steadyNowNs(), std::this_thread::get_id()});
        return {};
    }
    input::InputResult mouseButton(uint8_t, bool) override { return {}; }
    input::InputResult releaseAll() override { return {}; }
    input::InputResult moveAbsolute(Point) override { return {}; }
    input::InputResult moveRelative(int32_t, int32_t) override { return {}; }
    input::InputResult wheel(int32_t) override { return {}; }
    input::InputResult typeText(std::string_view) override { return {}; }
    input::InputResult click(uint8_t, int32_t) override { return {}; }
    std::optional<Point> cursorPosition() override { return std::nullopt; }
    std::optional<Point> extraPosition() override { return std::nullopt; }

private:
    input::BackendInfo info_{"recording", "Recording", "Remembers key calls.", 0};
    mutable std::mutex mutex_;
    std::vector<KeyCall> calls_;
};

}  // namespace vel::test
