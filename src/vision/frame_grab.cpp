#include "platform/screen_grabber.h"
#include "vision/capture_mask.h"
#include "vision/screen_capture.h"

namespace vel::vision {
namespace {

bool cancelled(const CaptureRequest& request) {
    return request.running != nullptr && !request.running->load(std::memory_order_acquire);
}

}  // namespace

CaptureFrame grabFrame(platform::ScreenGrabber& grabber, const CaptureRequest& request,
                       std::vector<std::uint32_t> reuse) {
    CaptureFrame frame;
    const std::string connectionError = grabber.connectionError();
    if (!connectionError.empty()) {
        frame.note = "No screen to capture — " + connectionError + ".";
        return frame;
    }
    frame.screenRect = request.primaryOnly ? grabber.primaryRect() : grabber.desktopRect();
    const Rect& rect = frame.screenRect;
    if (rect.w < 1 || rect.h < 1) return frame;

    frame.image.pixels = std::move(reuse);
    // The first reason found stays: the path's own unavailability, then the first failed grab.
    std::string reason = grabber.directUnavailableReason();
    if (reason.empty()) {
        for (int attempt = 0; attempt < request.attempts && !cancelled(request); ++attempt) {
            std::string failure;
            if (grabber.grabDirect(rect, frame.image.pixels, failure)) {
                frame.image.width = rect.w;
                frame.image.height = rect.h;
                frame.direct = true;
                applyCaptureMask(frame.image, Point{rect.x, rect.y});
                return frame;
            }
            if (reason.empty()) reason = failure;
        }
        if (reason.empty()) {
            reason = cancelled(request) ? "the caller stopped before a shared-memory grab"
                                        : "no shared-memory grab was asked for";
        }
    }

    if (grabber.grabPlain(rect, frame.image.pixels)) {
        frame.image.width = rect.w;
        frame.image.height = rect.h;
        applyCaptureMask(frame.image, Point{rect.x, rect.y});
    } else {
        frame.image = Image{};
    }
    frame.note = "Using the compatibility capture — " + reason + ".";
    return frame;
}

}  // namespace vel::vision
