#pragma once

#include "vision/screen_capture.h"

namespace vel {

// Where the screen steps get their pictures. The real one is the process-wide capture service; engine
// tests put a scripted screen in its place, so the executors run without a display.
// Called from the Player's worker only.
class IScreenSource {
public:
    virtual ~IScreenSource() = default;
    virtual vision::CaptureFrame capture(const vision::CaptureRequest& request) = 0;
};

// The capture service of the process (`vision::captureScreen`).
IScreenSource& systemScreen();

}  // namespace vel
