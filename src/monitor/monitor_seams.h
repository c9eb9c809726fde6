#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "vision/ai_vision.h"
#include "vision/screen_capture.h"
#include "vision/template_matching.h"

namespace vel::monitor {

// Everything the monitors take from outside. A member left empty is the process's own service: the capture
// service that the run's screen steps use too (so monitors and steps share its cached frames), the
// searches of the vision module (loaded on first use, never linked into the player), the AI-vision gateway
// and the steady clock. Tests put fakes in; every member is called from the monitor threads.
struct MonitorSeams {
    std::function<vision::CaptureFrame(const vision::CaptureRequest&)> capture;
    // vision::findImageInRegion: the best place of `templ` inside `region` of a frame whose corner sits at
    // `origin`, in frame coordinates.
    std::function<vision::Match(const Image& frame, Point origin, const Image& templ, const Rect& region,
                                const vision::MatchOptions& options)>
        findImage;
    std::function<bool()> aiAvailable;
    std::function<bool(const Image& picture, const std::string& question, int mode, const vision::AiRequest& request,
                       std::string& answer, std::vector<double>& points, std::string& error)>
        askAi;
    std::function<int64_t()> nowNs;
    // vel::sleepUntil: true at the deadline, false once keepGoing reads false.
    std::function<bool(int64_t deadlineNs, const std::atomic<bool>& keepGoing, int32_t sliceMs)> sleepUntil;
};

// The seams with every empty member filled by the process's own service.
MonitorSeams withSystemServices(MonitorSeams seams);

}  // namespace vel::monitor
