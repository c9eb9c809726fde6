#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "macro/hsv_band.h"

namespace vel::vision {

// One byte a pixel, row-major: 255 where the pixel lies in the band, 0 elsewhere.
struct BandMask {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;
};

// One connected patch of a band: bounding box, centroid rounded half away from zero, pixel count.
struct ColorBlob {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    int32_t area = 0;
    friend bool operator==(const ColorBlob&, const ColorBlob&) = default;
};

// Hue, saturation and value of a pixel on OpenCV's 8-bit scales (H 0..179, S and V 0..255).
struct Hsv {
    int32_t h = 0;
    int32_t s = 0;
    int32_t v = 0;
    friend bool operator==(const Hsv&, const Hsv&) = default;
};

// Every function here is pure and may run on any thread.

// The pixel is a 32-bit BGRA word with blue in the lowest byte; its fourth byte is ignored.
Hsv pixelToHsv(uint32_t pixel);

// All bounds inclusive; a hue range whose low end is above its high end wraps through red. A band that
// is not enabled accepts every pixel.
bool pixelInBand(uint32_t pixel, const HsvBand& band);

BandMask hsvMask(const Image& image, const HsvBand& band);

// "H <hLo>-<hHi> S <sLo>-<sHi> V <vLo>-<vHi>", or empty for a band that is not enabled.
std::string describeHsvBand(const HsvBand& band);

// The 8-connected patches of the band with at least max(minArea, 1) pixels, largest first (equal areas
// keep the labelling order), at most maxCount of them.
std::vector<ColorBlob> findColorBlobs(const Image& image, const HsvBand& band, int minArea, int maxCount);

// The same inside a desktop region of a frame whose corner sits at `origin`; results are in frame
// coordinates. A region with a side below 1 searches the whole frame.
std::vector<ColorBlob> findColorBlobsInRegion(const Image& frame, Point origin, const HsvBand& band, const Rect& region,
                                              int minArea, int maxCount);

}  // namespace vel::vision
