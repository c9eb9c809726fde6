/*
 * Turns the notifier's settings into the encoded bytes of one picture. makeAlertPicture runs the
 * steps in order: choose a screen rectangle, grab it, shrink it, encode it. A rectangle without
 * area or an empty grab ends the chain with empty bytes, which the notifier takes as no picture.
 * The screen is reached only through the two functions of the ScreenReader passed in. The MIME
 * type and file name are worked out from the encoded bytes themselves, so nobody has to remember
 * which quality was used.
 */
#include "notify/alert_picture.h"

#include <algorithm>
#include <cmath>

#include "foundation/image_codec.h"
#include "macro/crop_library.h"
#include "vision/screen_capture.h"

namespace vel::notify {
namespace {

// This one quality value both lifts the size limit in pictureLimit and selects PNG in
// makeAlertPicture.
constexpr std::int32_t kPngQuality = 4;
constexpr int kJpegQuality = 75;

// The screen rectangle of the picture, or nothing (width 0) when the settings ask for none.
Rect pictureRect(const NotifierSettings& settings, const vision::CropLibrary* cropLibrary,
                 const ScreenReader& screen) {
    switch (settings.pictureSource) {
        case kPictureNone: return {};
        case kPictureWholeDesktop: return screen.desktopRect();
        case kPictureArea:
            // An area without width or height falls back to the whole desktop, whereas a crop that
            // cannot be found gives no picture.
            if (settings.pictureRect.w >= 1 && settings.pictureRect.h >= 1) return settings.pictureRect;
            return screen.desktopRect();
        default: {
            // What is on the screen where the crop was cut, now, not the stored crop.
            const Crop* crop = cropLibrary != nullptr ? cropLibrary->find(settings.cropName) : nullptr;
            if (crop == nullptr || crop->w < 1 || crop->h < 1) return {};
            return {crop->x, crop->y, crop->w, crop->h};
        }
    }
}

// lround clamped to 0..255, without the library call: a blend of channels with weights in [0, 1] is never
// negative, and for such values the truncation and the remainder are exact.
std::uint32_t roundChannel(double v) {
    // The negated comparison also catches NaN, whose conversion to an integer below would be
    // undefined.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    auto whole = static_cast<std::uint32_t>(v);
    // Halves go up: 127.5 truncates to 127, leaves 0.5 and gives 128, while 127.4 stays 127.
    if (v - whole >= 0.5) ++whole;
    return whole;
}

bool isJpeg(const Bytes& picture) { return picture.size() >= 3 && picture[0] == 0xFF && picture[1] == 0xD8; }

}  // namespace

ScreenReader liveScreen() { return {&vision::virtualScreenRect, &vision::captureGdi}; }

std::int32_t pictureLimit(std::int32_t imageQuality) {
    switch (imageQuality) {
        case 0: return 1280;
        case 1: return 1600;
        case 3: return 4000;
        case kPngQuality: return 0;
        default: return 2560;
    }
}

Bytes makeAlertPicture(const NotifierSettings& settings, const vision::CropLibrary* cropLibrary,
                       const ScreenReader& screen) {
    const Rect rect = pictureRect(settings, cropLibrary, screen);
    if (rect.w < 1 || rect.h < 1) return {};
    const Image grabbed = screen.grab(rect);
    if (grabbed.empty()) return {};
    // At PNG quality the limit is 0, so the grab passes through at full size.
    const Image fitted = fitLongSide(grabbed, pictureLimit(settings.imageQuality));
    if (settings.imageQuality == kPngQuality) return encodePng(fitted);
    return encodeJpeg(fitted, kJpegQuality);
}

Image fitLongSide(const Image& image, std::int32_t limit) {
    if (image.empty() || limit <= 0 || (image.width <= limit && image.height <= limit)) return image;
    // The smaller ratio wins, so both sides fit and the proportions stay. For 3840x2160 and a
    // limit of 2560 the ratios are 1.185 (height) and 0.667 (width); 0.667 gives 2560x1440.
    const double scale = std::min(static_cast<double>(limit) / image.height, static_cast<double>(limit) / image.width);
    Image out;
    // A very thin picture must not lose a side: 10000x1 at limit 1280 has scale 0.128, and its
    // height would round to 0.
    out.width = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(image.width * scale)));
    out.height = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(image.height * scale)));
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));

    struct Tap {
        std::int32_t i0, i1;
        double f;
    };
    auto tap = [scale](std::int32_t i, std::int32_t size) {
        // Maps the centre of an output pixel back to source coordinates; without the two halves
        // the picture would shift. At scale 0.5, output pixel 0 gives s = 0.5, so source pixels 0
        // and 1 count half each.
        const double s = (i + 0.5) / scale - 0.5;
        const double floored = std::floor(s);
        const double f = std::clamp(s - floored, 0.0, 1.0);
        // Both indices stay within 0 to size - 1, so the last pixel is paired with itself instead
        // of one past the edge.
        const auto i0 = std::clamp(static_cast<std::int32_t>(floored), 0, size - 1);
        return Tap{i0, std::min(size - 1, i0 + 1), f};
    };
    // The horizontal positions are the same for every row, so they are worked out once.
    std::vector<Tap> columns(static_cast<std::size_t>(out.width));
    for (std::int32_t x = 0; x < out.width; ++x) columns[static_cast<std::size_t>(x)] = tap(x, image.width);

    const auto at = [&image](std::int32_t x, std::int32_t y) {
        return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(x)];
    };
    std::uint32_t* target = out.pixels.data();
    for (std::int32_t y = 0; y < out.height; ++y) {
        const Tap row = tap(y, image.height);
        for (const Tap& column : columns) {
            const std::uint32_t p00 = at(column.i0, row.i0), p01 = at(column.i1, row.i0);
            const std::uint32_t p10 = at(column.i0, row.i1), p11 = at(column.i1, row.i1);
            std::uint32_t pixel = 0;
            // The four bytes of a pixel are blended separately and put back at the same shift, so
            // the result does not depend on the channel order. The four weights add up to 1, which
            // keeps each blend within 0 to 255.
            for (int shift = 0; shift < 32; shift += 8) {
                const auto channel = [shift](std::uint32_t p) { return static_cast<double>((p >> shift) & 0xFF); };
                const double v = (1 - row.f) * (channel(p00) * (1 - column.f) + channel(p01) * column.f) +
                                 row.f * (channel(p10) * (1 - column.f) + channel(p11) * column.f);
                pixel |= roundChannel(v) << shift;
            }
            *target++ = pixel;
        }
    }
    return out;
}

const char* pictureMimeType(const Bytes& picture) { return isJpeg(picture) ? "image/jpeg" : "image/png"; }

const char* pictureFileName(const Bytes& picture) { return isJpeg(picture) ? "capture.jpg" : "capture.png"; }

}  // namespace vel::notify
