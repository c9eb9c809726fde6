#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11_display/display_loss.h"
#include "platform/system/platform_error.h"
#include "platform/x11_screen/screen_grabber.h"
#include "platform/x11_display/x11_error_trap.h"

namespace vel::platform {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;
// Rows of about this many bytes make one band of a shared-memory grab: small enough that a band is still
// in the caches when it is copied, large enough that the requests cost little. On a full-HD screen bands
// of 64 KiB to 512 KiB measured alike; whole frames or single rows were slower.
constexpr int kSharedBandBytes = 256 << 10;

int lowestBit(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales a channel of any width to 8 bits.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const unsigned long value = (pixel & mask) >> lowestBit(mask);
    const unsigned long max = mask >> lowestBit(mask);
    return static_cast<std::uint32_t>(value * 255 / max);
}

// Copies rows firstRow to firstRow + height - 1 of an XImage into BGRA pixels with opaque alpha. The
// common 32-bit layout with 8-bit channels in B, G, R order is copied row by row; anything else goes pixel
// by pixel through the masks.
void convert(XImage* image, int firstRow, int width, int height, std::uint32_t* pixels) {
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* out = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (fast) {
            const char* row = image->data + static_cast<std::size_t>(firstRow + y) *
                                                static_cast<std::size_t>(image->bytes_per_line);
            // One pass that copies and sets alpha, four pixels a step: left to itself the compiler keeps
            // this loop scalar at the project's optimisation level, at a quarter of the speed.
            using Four = std::uint32_t __attribute__((vector_size(16)));
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                Four four;
                std::memcpy(&four, row + static_cast<std::size_t>(x) * 4, sizeof four);
                four |= kOpaque;
                std::memcpy(out + x, &four, sizeof four);
            }
            for (; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, 4);
                out[x] = p | kOpaque;
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, firstRow + y);
                out[x] = kOpaque | (channel(p, image->red_mask) << 16) | (channel(p, image->green_mask) << 8) |
                         channel(p, image->blue_mask);
            }
        }
    }
}

bool insideRoot(const Rect& rect, const Rect& root) {
    return rect.w > 0 && rect.h > 0 && rect.x >= root.x && rect.y >= root.y &&
           static_cast<std::int64_t>(rect.x) + rect.w <= static_cast<std::int64_t>(root.x) + root.w &&
           static_cast<std::int64_t>(rect.y) + rect.h <= static_cast<std::int64_t>(root.y) + root.h;
}

class X11ScreenGrabber final : public ScreenGrabber {
public:
    X11ScreenGrabber() {
        prepareXlib();
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            connectionError_ = "XOpenDisplay: cannot open the X display";
            directReason_ = connectionError_;
            return;
        }
        screen_ = DefaultScreen(display_);
        root_ = RootWindow(display_, screen_);
        if (XShmQueryExtension(display_) != True) {
            directReason_ = "the X server offers no shared memory (MIT-SHM), as on a remote display";
        }
    }

    ~X11ScreenGrabber() override {
        releaseSegment();
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    std::string connectionError() const override { return connectionError_; }
    std::string directUnavailableReason() const override { return directReason_; }

    Rect desktopRect() override {
        if (display_ == nullptr) return {};
        return {0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
    }

    Rect primaryRect() override {
        const Rect desktop = desktopRect();
        if (display_ == nullptr) return desktop;
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // Monitors arrived with RandR 1.5.
        if (!XRRQueryExtension(display_, &eventBase, &errorBase) || !XRRQueryVersion(display_, &major, &minor) ||
            major < 1 || (major == 1 && minor < 5)) {
            return desktop;
        }
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
        if (monitors == nullptr) return desktop;
        Rect found{};
        bool haveFound = false;
        for (int i = 0; i < count && !haveFound; ++i) {
            if (monitors[i].primary) {
                found = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
                haveFound = true;
            }
        }
        // Without a primary monitor (Xvfb marks none), the monitor that holds the desktop's origin.
        for (int i = 0; i < count && !haveFound; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            if (m.x <= 0 && m.y <= 0 && m.x + m.width > 0 && m.y + m.height > 0) {
                found = {m.x, m.y, m.width, m.height};
                haveFound = true;
            }
        }
        XRRFreeMonitors(monitors);
        return haveFound ? found : desktop;
    }

    bool grabDirect(const Rect& rect, std::vector<std::uint32_t>& pixels, std::string& reason) override {
        if (!directReason_.empty()) {
            reason = directReason_;
            pixels.clear();
            return false;
        }
        if (!insideRoot(rect, desktopRect())) {
            reason = "the rectangle is not inside the desktop";
            pixels.clear();
            return false;
        }
        if (!ensureSegment(rect.w, rect.h, reason)) {
            pixels.clear();
            return false;
        }
        // A buffer of the right size is written over as it is: clearing it first would cost a pass of
        // zeros over the whole frame.
        const std::size_t count = static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h);
        if (pixels.size() != count) pixels.resize(count);
        if (!grabInBands(rect, pixels.data())) {
            reason = "XShmGetImage failed";
            // A fresh segment next time, in case this one went bad.
            releaseSegment();
            pixels.clear();
            return false;
        }
        return true;
    }

    bool grabPlain(const Rect& rect, std::vector<std::uint32_t>& pixels) override {
        if (display_ == nullptr || !insideRoot(rect, desktopRect())) {
            pixels.clear();
            return false;
        }
        // Written over as it is, as in grabDirect.
        const std::size_t count = static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h);
        if (pixels.size() != count) pixels.resize(count);
        // In bands of about 4 MiB: one huge GetImage reply (a 4K desktop is 33 MB) measured some 30
        // times slower than the same bytes in bands.
        const int bandRows = std::max(1, static_cast<int>((4u << 20) / (static_cast<unsigned>(rect.w) * 4u)));
        X11ErrorTrap trap(display_);
        for (int top = 0; top < rect.h; top += bandRows) {
            const int rows = std::min(bandRows, rect.h - top);
            XImage* image = XGetImage(display_, root_, rect.x, rect.y + top, static_cast<unsigned>(rect.w),
                                      static_cast<unsigned>(rows), AllPlanes, ZPixmap);
            if (image == nullptr) {
                pixels.clear();
                return false;
            }
            convert(image, 0, rect.w, rows,
                    pixels.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(rect.w));
            XDestroyImage(image);
        }
        if (!trap.sync()) {
            pixels.clear();
            return false;
        }
        return true;
    }

private:
    // The shared-memory grab as the server and this thread can share it: one request for the whole frame
    // would have the server fill the segment and only then this thread copy it out (on a full-HD screen
    // 1.7 ms and 1.4 ms, one after the other). So the frame is asked for in bands, every request sent at
    // once, and each band is copied while the server fills the next; the copy hides behind the server's
    // and the grab takes little longer than the bare call. Xlib waits for each reply before the next
    // request, so the bands go through the connection's XCB side, which Xlib shares. Errors come back in
    // the replies' place; every reply is collected, so the connection stays in step after one.
    bool grabInBands(const Rect& rect, std::uint32_t* pixels) {
        xcb_connection_t* connection = XGetXCBConnection(display_);
        const std::size_t lineBytes = static_cast<std::size_t>(image_->bytes_per_line);
        const int bandRows = std::max(1, static_cast<int>(kSharedBandBytes / lineBytes));
        bands_.clear();
        for (int top = 0; top < rect.h; top += bandRows) {
            const int rows = std::min(bandRows, rect.h - top);
            bands_.push_back(xcb_shm_get_image(
                connection, static_cast<xcb_drawable_t>(root_), static_cast<std::int16_t>(rect.x),
                static_cast<std::int16_t>(rect.y + top), static_cast<std::uint16_t>(rect.w),
                static_cast<std::uint16_t>(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                static_cast<xcb_shm_seg_t>(segment_.shmseg), static_cast<std::uint32_t>(top * lineBytes)));
        }
        xcb_flush(connection);
        bool ok = true;
        for (std::size_t band = 0; band < bands_.size(); ++band) {
            xcb_generic_error_t* error = nullptr;
            xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, bands_[band], &error);
            // Xlib's handler does not hear of a break found on the XCB side.
            if (reply == nullptr && error == nullptr && xcb_connection_has_error(connection) != 0) endForLostDisplay();
            ok = ok && reply != nullptr && error == nullptr;
            std::free(reply);
            std::free(error);
            if (!ok) continue;
            const int top = static_cast<int>(band) * bandRows;
            convert(image_, top, rect.w, std::min(bandRows, rect.h - top),
                    pixels + static_cast<std::size_t>(top) * static_cast<std::size_t>(rect.w));
        }
        return ok;
    }

    // One shared segment, kept across grabs and made again when the size changes.
    bool ensureSegment(int width, int height, std::string& reason) {
        if (image_ != nullptr && image_->width == width && image_->height == height) return true;
        releaseSegment();
        Visual* visual = DefaultVisual(display_, screen_);
        const auto depth = static_cast<unsigned>(DefaultDepth(display_, screen_));
        image_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &segment_, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height));
        if (image_ == nullptr) {
            reason = "XShmCreateImage failed";
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(height);
        // Private to this user: nobody else may read the screen through the segment.
        segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            reason = errnoMessage("shmget", errno);
            releaseSegment();
            return false;
        }
        void* address = shmat(segment_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            reason = errnoMessage("shmat", errno);
            shmctl(segment_.shmid, IPC_RMID, nullptr);
            segment_.shmid = -1;
            releaseSegment();
            return false;
        }
        segment_.shmaddr = static_cast<char*>(address);
        image_->data = segment_.shmaddr;
        segment_.readOnly = False;

        X11ErrorTrap trap(display_);
        const Bool attachedCall = XShmAttach(display_, &segment_);
        const bool attachedOk = trap.sync() && attachedCall == True;
        // Marked for removal at once: the kernel frees it when the last user detaches, even if we crash.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attachedOk) {
            // The server cannot reach our memory (another machine, or another IPC namespace): the direct
            // path will never work on this connection.
            directReason_ = "the X server could not attach the shared memory (a remote display or a sandbox)";
            reason = directReason_;
            releaseSegment();
            return false;
        }
        attached_ = true;
        return true;
    }

    void releaseSegment() {
        if (attached_) {
            X11ErrorTrap trap(display_);
            XShmDetach(display_, &segment_);
            trap.sync();
            attached_ = false;
        }
        if (image_ != nullptr) {
            image_->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(image_);
            image_ = nullptr;
        }
        if (segment_.shmaddr != nullptr) {
            shmdt(segment_.shmaddr);
            segment_.shmaddr = nullptr;
        }
        segment_.shmid = -1;
    }

    Display* display_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    std::string connectionError_;
    std::string directReason_;
    XShmSegmentInfo segment_{0, -1, nullptr, False};
    XImage* image_ = nullptr;
    bool attached_ = false;
    std::vector<xcb_shm_get_image_cookie_t> bands_;  // kept across grabs, so a grab allocates nothing
};

}  // namespace

std::unique_ptr<ScreenGrabber> openX11ScreenGrabber() { return std::make_unique<X11ScreenGrabber>(); }

}  // namespace vel::platform
