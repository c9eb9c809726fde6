#include "vision/color_blobs.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "foundation/text.h"
#include "vision/search_region.h"
#include "vision/vision_kernels.h"

namespace vel::vision {

// OpenCV's 8-bit scales: S = round(delta * 255 / V) and H = round(hue in degrees / 2), halves up, with
// hue = (G - B) * 60 / delta when V is R, (B - R) * 60 / delta + 120 when V is G, else
// (R - G) * 60 / delta + 240, plus 360 when negative, and H 180 folded to 0. Computed on exact integer
// fractions: a value exactly at a half is rounded up as lround would, and any other value lies at least
// 1 / 510 away from a half, so this gives the same numbers as the double formula, several times faster
// over a full frame.
Hsv pixelToHsv(uint32_t pixel) {
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    const int v = std::max({r, g, b});
    const int delta = v - std::min({r, g, b});
    Hsv hsv;
    hsv.v = v;
    hsv.s = v == 0 ? 0 : (2 * delta * 255 + v) / (2 * v);
    if (delta != 0) {
        // hue in degrees = degrees / delta; ties go to red, then green, as OpenCV's conversion does.
        int degrees = 0;
        if (v == r) {
            degrees = (g - b) * 60;
        } else if (v == g) {
            degrees = (b - r) * 60 + 120 * delta;
        } else {
            degrees = (r - g) * 60 + 240 * delta;
        }
        if (degrees < 0) {
            degrees += 360 * delta;
        }
        const int h = (degrees + delta) / (2 * delta);
        hsv.h = h == 180 ? 0 : h;
    }
    return hsv;
}

namespace {

bool hsvInBand(const Hsv& hsv, const HsvBand& band) {
    const bool hueIn =
        band.hLo <= band.hHi ? (hsv.h >= band.hLo && hsv.h <= band.hHi) : (hsv.h >= band.hLo || hsv.h <= band.hHi);
    return hueIn && hsv.s >= band.sLo && hsv.s <= band.sHi && hsv.v >= band.vLo && hsv.v <= band.vHi;
}

bool usable(const Image& image) {
    return !image.empty() &&
           image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

void appendNumber(std::string& out, int32_t value) { out += decimalText(value); }

constexpr size_t kPixelsPerMaskBand = 256 * 1024;
constexpr size_t kMaxMaskBands = 4;

// Marks pixels [begin, end) of the band. Screens are mostly runs of equal pixels, so the previous pixel's
// answer is worth keeping.
void markBandPixels(const uint32_t* pixels, uint8_t* mask, size_t begin, size_t end, const HsvBand& band) {
    uint32_t lastColour = ~pixels[begin] & 0x00FFFFFFu;
    uint8_t lastValue = 0;
    for (size_t i = begin; i < end; ++i) {
        const uint32_t colour = pixels[i] & 0x00FFFFFFu;
        if (colour != lastColour) {
            lastColour = colour;
            lastValue = hsvInBand(pixelToHsv(colour), band) ? 255 : 0;
        }
        mask[i] = lastValue;
    }
}

}  // namespace

bool pixelInBand(uint32_t pixel, const HsvBand& band) { return !band.enabled || hsvInBand(pixelToHsv(pixel), band); }

BandMask hsvMask(const Image& image, const HsvBand& band) {
    BandMask mask;
    if (!usable(image)) {
        return mask;
    }
    mask.width = image.width;
    mask.height = image.height;
    mask.bytes.resize(image.pixels.size());
    if (!band.enabled) {
        std::fill(mask.bytes.begin(), mask.bytes.end(), uint8_t{255});
        return mask;
    }
    // A busy full screen costs tens of milliseconds on one core; row bands on a few threads share it out.
    const size_t count = image.pixels.size();
    const size_t bands = std::clamp<size_t>(count / kPixelsPerMaskBand, 1, kMaxMaskBands);
    std::thread threads[kMaxMaskBands];
    for (size_t i = 0; i < bands; ++i) {
        const size_t begin = count * i / bands;
        const size_t end = count * (i + 1) / bands;
        if (i + 1 < bands) {
            try {
                threads[i] = std::thread(markBandPixels, image.pixels.data(), mask.bytes.data(), begin, end,
                                         std::cref(band));
                continue;
            } catch (const std::system_error&) {  // no thread to be had: this band is done here
            }
        }
        markBandPixels(image.pixels.data(), mask.bytes.data(), begin, end, band);
    }
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    return mask;
}

std::string describeHsvBand(const HsvBand& band) {
    if (!band.enabled) {
        return {};
    }
    std::string out = "H ";
    appendNumber(out, band.hLo);
    out += '-';
    appendNumber(out, band.hHi);
    out += " S ";
    appendNumber(out, band.sLo);
    out += '-';
    appendNumber(out, band.sHi);
    out += " V ";
    appendNumber(out, band.vLo);
    out += '-';
    appendNumber(out, band.vHi);
    return out;
}

std::vector<ColorBlob> findColorBlobs(const Image& image, const HsvBand& band, int minArea, int maxCount) {
    if (!usable(image) || maxCount < 1) {
        return {};
    }
    BandMask mask = hsvMask(image, band);
    if (mask.bytes.empty()) {
        return {};
    }
    const VisionKernels* kernels = visionKernels();
    if (kernels == nullptr) {
        return {};
    }
    std::vector<ColorBlob> blobs = kernels->labelBlobs(mask, minArea);
    std::stable_sort(blobs.begin(), blobs.end(),
                     [](const ColorBlob& a, const ColorBlob& b) { return a.area > b.area; });
    if (blobs.size() > static_cast<size_t>(maxCount)) {
        blobs.resize(static_cast<size_t>(maxCount));
    }
    return blobs;
}

std::vector<ColorBlob> findColorBlobsInRegion(const Image& frame, Point origin, const HsvBand& band, const Rect& region,
                                              int minArea, int maxCount) {
    const auto clipped = clipRegionToFrame(frame.width, frame.height, origin, region);
    if (!clipped) {
        return findColorBlobs(frame, band, minArea, maxCount);
    }
    std::vector<ColorBlob> blobs = findColorBlobs(frame.crop(*clipped), band, minArea, maxCount);
    for (ColorBlob& blob : blobs) {
        blob.x += clipped->x;
        blob.cx += clipped->x;
        blob.y += clipped->y;
        blob.cy += clipped->y;
    }
    return blobs;
}

}  // namespace vel::vision
