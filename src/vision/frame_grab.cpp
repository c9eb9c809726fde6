/*
 * Captures the screen into one frame, trying the direct grab first and the plain one when that is
 * unavailable or fails. Either path writes into the same canvas, which is masked and published
 * through one shared closing step. A frame without an image means nothing was captured, and the
 * note carries the reason whenever the direct path was not used.
 */
#include "platform/x11_screen/screen_grabber.h"
#include "vision/capture_mask.h"
#include "vision/screen_capture.h"

namespace vel::vision {
namespace {

// A request without a running flag cannot be cancelled.
bool cancelled(const CaptureRequest& request) {
    return request.running != nullptr && !request.running->load(std::memory_order_acquire);
}

}  // namespace

CaptureFrame grabFrame(platform::ScreenGrabber& grabber, const CaptureRequest& request,
                       std::shared_ptr<Image> canvas) {
    CaptureFrame frame;
    const std::string connectionError = grabber.connectionError();
    if (!connectionError.empty()) {
        frame.note = "No screen to capture — " + connectionError + ".";
        return frame;
    }
    frame.screenRect = request.primaryOnly ? grabber.primaryRect() : grabber.desktopRect();
    const Rect& rect = frame.screenRect;
    if (rect.w < 1 || rect.h < 1) return frame;

    if (canvas == nullptr) canvas = std::make_shared<Image>();
    // Refers to the image itself, not to the pointer, so it stays valid when finish() moves the
    // canvas away. That move also means finish() may run only once.
    Image& image = *canvas;
    // Shared only once complete: until then nobody else can see the canvas.
    const auto finish = [&] {
        image.width = rect.w;
        image.height = rect.h;
        // Pixel (0, 0) of the image lies at the rectangle's corner on the desktop, so the mask
        // needs that corner to line up.
        applyCaptureMask(image, Point{rect.x, rect.y});
        frame.image = SharedImage(std::move(canvas));
    };
    // The first reason found stays: the path's own unavailability, then the first failed grab.
    std::string reason = grabber.directUnavailableReason();
    if (reason.empty()) {
        // The flag is read before each attempt, so a stop takes effect between grabs and does not
        // interrupt one.
        for (int attempt = 0; attempt < request.attempts && !cancelled(request); ++attempt) {
            std::string failure;
            if (grabber.grabDirect(rect, image.pixels, failure)) {
                frame.direct = true;
                finish();
                return frame;
            }
            if (reason.empty()) reason = failure;
        }
        // Still empty when the loop body did not run: cancelled beforehand, or attempts was 0 or
        // less.
        if (reason.empty()) {
            reason = cancelled(request) ? "the caller stopped before a shared-memory grab"
                                        : "no shared-memory grab was asked for";
        }
    }

    if (grabber.grabPlain(rect, image.pixels)) finish();
    frame.note = "Using the compatibility capture — " + reason + ".";
    return frame;
}

}  // namespace vel::vision
