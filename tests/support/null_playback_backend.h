#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "input/playback_backend.h"

namespace vel::test {

// A backend that is open from the start and accepts every call without doing anything. Test and benchmark
// backends derive from it and override only the calls they watch.
class NullPlaybackBackend : public input::IPlaybackBackend {
public:
    explicit NullPlaybackBackend(input::BackendInfo info = {"null", "Null", "Accepts every call.", 0})
        : info_(std::move(info)) {}

    const input::BackendInfo& info() const override { return info_; }
    input::InputResult open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    input::InputResult key(uint16_t, bool) override { return {}; }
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
    input::BackendInfo info_;
};

}  // namespace vel::test
