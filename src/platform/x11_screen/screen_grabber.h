#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11_screen/desktop_geometry.h"

namespace vel::platform {

// Reads the pixels of the desktop. Pixels come out row-major, width * height of them, each with blue in
// the lowest byte, then green, red, and alpha set to 255 (X delivers 0 there).
// One grabber belongs to one thread: its X connection is not shared.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // Why there is no screen at all (no X display); empty when connected.
    virtual std::string connectionError() const = 0;
    // Why the fast shared-memory path cannot be used; empty when it can.
    virtual std::string directUnavailableReason() const = 0;

    // The whole desktop (X's root window, which starts at 0, 0), and the primary monitor: the RandR
    // monitor marked primary, else the one containing 0, 0, else the whole desktop. Empty without a display.
    virtual Rect desktopRect() = 0;
    virtual Rect primaryRect() = 0;

    // Grab through MIT-SHM. False with the reason when the grab failed; a failure that shows the path
    // cannot work at all (the server refused to attach the segment) also sets directUnavailableReason.
    virtual bool grabDirect(const Rect& rect, std::vector<std::uint32_t>& pixels, std::string& reason) = 0;
    // Grab through plain XGetImage, the path that works on any display.
    virtual bool grabPlain(const Rect& rect, std::vector<std::uint32_t>& pixels) = 0;
};

// A grabber on its own connection to the display named by DISPLAY. Never null: without a display every
// rectangle is empty, every grab fails and connectionError says why.
std::unique_ptr<ScreenGrabber> openX11ScreenGrabber();

}  // namespace vel::platform
