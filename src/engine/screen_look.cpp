// Capture, deadlines, pauses and giving up, shared by the image, colour, wait-any and ask-AI steps.
#include "engine/screen_look.h"

#include <algorithm>
#include <cmath>

#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/wait_slices.h"
#include "foundation/logger.h"
#include "foundation/timing.h"

namespace vel {

namespace {

constexpr int64_t kLookIntervalNs = 120 * engine::kNsPerMs;
constexpr double kLeastSpeed = 0.01;

class SystemScreen final : public IScreenSource {
public:
    vision::CaptureFrame capture(const vision::CaptureRequest& request) override {
        return vision::captureScreen(request);
    }
};

}  // namespace

IScreenSource& systemScreen() {
    static SystemScreen screen;
    return screen;
}

vision::CaptureRequest screenRequest(const Player& player) {
    return vision::lookRequest(&player.running);
}

bool usableFrame(const vision::CaptureFrame& frame) {
    return frame.image->width >= 1 && frame.image->height >= 1 && !frame.image->pixels.empty();
}

int64_t scaledDeadlineNs(int64_t nowNs, int32_t ms, double speed) {
    // A NaN speed fails the comparison and counts as the least speed too.
    const double divisor = speed >= kLeastSpeed ? speed : kLeastSpeed;
    // Clamped far beyond any real wait, so that adding it to the clock cannot overflow.
    const double wholeMs = std::clamp(std::trunc(static_cast<double>(ms) / divisor), -4.0e12, 4.0e12);
    return nowNs + static_cast<int64_t>(wholeMs) * engine::kNsPerMs;
}

int64_t sitOutPause(const Player& player) {
    if (!player.paused.load()) return 0;
    const int64_t startNs = steadyNowNs();
    while (player.paused.load() && player.running.load()) preciseSleep(engine::kPausePollUs);
    return steadyNowNs() - startNs;
}

bool pauseBetweenLooks(const Player& player) {
    return sleepUntil(steadyNowNs() + kLookIntervalNs, player.running, engine::kWaitSliceMs);
}

void reportNotFound(Player& player, bool* notFound, std::string_view prefix, const std::string& message) {
    if (notFound != nullptr) *notFound = true;
    player.storeError(message);
    log(LogLevel::Warn, std::string(prefix) + message);
}

std::string percentText(double value) {
    const double percent = std::trunc(value * 100.0);
    if (!std::isfinite(percent)) return "0";
    return decimalText(static_cast<int64_t>(std::clamp(percent, -1.0e15, 1.0e15)));
}

}  // namespace vel
