#include "vision/color_blobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The band test of pixelToHsv's exact fractions without dividing: with X = hue degrees * delta + delta
// and D = 2 * delta, H = floor(X / D), so H >= h exactly when X >= D * h and H <= h when X < D * (h + 1);
// likewise S = floor((510 * delta + v) / (2 * v)) for v >= 1 (and v = 0 gives delta = 0, so S = 0 with v
// taken as 1). Every product stays below 2^17, so eight pixels go through plain vector arithmetic at once.
// Bounds are clamped to just outside the scales first, which changes no answer and keeps the products
// small whatever a document holds.
struct BandLimits {
    int32_t hLo;
    int32_t hHiNext;  // hHi + 1
    bool wraps;
    bool zeroHueIn;  // whether H 0 (no delta, or a hue folded from 180) passes
    int32_t sLoTimesTwoLess1;  // 2 * sLo - 1
    int32_t sHiTimesTwoPlus1;  // 2 * sHi + 1
    int32_t vLo;
    int32_t vHi;

    explicit BandLimits(const HsvBand& band)
        : hLo(std::clamp(band.hLo, -1, 181)),
          hHiNext(std::clamp(band.hHi, -1, 181) + 1),
          wraps(band.hLo > band.hHi),
          zeroHueIn(wraps ? (0 >= band.hLo || 0 <= band.hHi) : (band.hLo <= 0 && 0 <= band.hHi)),
          sLoTimesTwoLess1(2 * std::clamp(band.sLo, -1, 256) - 1),
          sHiTimesTwoPlus1(2 * std::clamp(band.sHi, -1, 256) + 1),
          vLo(std::clamp(band.vLo, -1, 256)),
          vHi(std::clamp(band.vHi, -1, 256)) {}
};

using Lanes = int32_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(16)));
constexpr int kLanes = 4;

// 255 or 0 for each of kLanes pixels. In float lanes: every value is an integer below 2^24, so the
// arithmetic is exact, and float multiplies are single instructions where 32-bit integer ones are not.
void markLanes(const uint32_t* pixels, uint8_t* mask, const BandLimits& limits) {
    Lanes p;
    std::memcpy(&p, pixels, sizeof p);
    const FloatLanes r = __builtin_convertvector((p >> 16) & 0xFF, FloatLanes);
    const FloatLanes g = __builtin_convertvector((p >> 8) & 0xFF, FloatLanes);
    const FloatLanes b = __builtin_convertvector(p & 0xFF, FloatLanes);
    const FloatLanes v = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const FloatLanes low = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const FloatLanes delta = v - low;
    const FloatLanes vAtLeast1 = v > 0.0f ? v : 1.0f;
    const FloatLanes scaledDelta = 510.0f * delta;
    const Lanes saturationIn = (scaledDelta >= vAtLeast1 * static_cast<float>(limits.sLoTimesTwoLess1)) &
                               (scaledDelta < vAtLeast1 * static_cast<float>(limits.sHiTimesTwoPlus1));
    const Lanes valueIn = (v >= static_cast<float>(limits.vLo)) & (v <= static_cast<float>(limits.vHi));
    // Hue in degrees times delta, red first, then green, as pixelToHsv decides.
    const FloatLanes fromRed = (g - b) * 60.0f + (g < b ? 360.0f * delta : 0.0f);
    const FloatLanes fromGreen = (b - r) * 60.0f + 120.0f * delta;
    const FloatLanes fromBlue = (r - g) * 60.0f + 240.0f * delta;
    const FloatLanes degrees = v == r ? fromRed : (v == g ? fromGreen : fromBlue);
    const FloatLanes x = degrees + delta;
    const FloatLanes twoDelta = 2.0f * delta;
    const Lanes atLeastLo = x >= twoDelta * static_cast<float>(limits.hLo);
    const Lanes atMostHi = x < twoDelta * static_cast<float>(limits.hHiNext);
    const Lanes hueZero = (delta == 0.0f) | (x >= 180.0f * twoDelta);
    const Lanes hueIn = hueZero ? (limits.zeroHueIn ? -1 : 0) : (limits.wraps ? atLeastLo | atMostHi : atLeastLo & atMostHi);
    const Lanes in = hueIn & saturationIn & valueIn;
    for (int i = 0; i < kLanes; ++i) {
        mask[i] = static_cast<uint8_t>(in[i]);
    }
}

// Marks pixels [begin, end) of the band.
void markBandPixels(const uint32_t* pixels, uint8_t* mask, size_t begin, size_t end, const HsvBand& band) {
    const BandLimits limits(band);
    size_t i = begin;
    for (; i + kLanes <= end; i += kLanes) {
        markLanes(pixels + i, mask + i, limits);
    }
    for (; i < end; ++i) {
        mask[i] = hsvInBand(pixelToHsv(pixels[i]), band) ? 255 : 0;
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
