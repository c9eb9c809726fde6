#include "vision/color_blobs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/search_region.h"

namespace vel::vision {

Hsv pixelToHsv(uint32_t pixel) {
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    const int v = std::max({r, g, b});
    const int delta = v - std::min({r, g, b});
    Hsv hsv;
    hsv.v = v;
    hsv.s = v == 0 ? 0 : static_cast<int32_t>(std::lround(delta * 255.0 / v));
    double hue = 0.0;
    if (delta != 0) {
        // Ties go to red, then green, as OpenCV's 8-bit conversion does.
        if (v == r) {
            hue = (g - b) * 60.0 / delta;
        } else if (v == g) {
            hue = (b - r) * 60.0 / delta + 120.0;
        } else {
            hue = (r - g) * 60.0 / delta + 240.0;
        }
        if (hue < 0) {
            hue += 360.0;
        }
    }
    const auto h = static_cast<int32_t>(std::lround(hue * 0.5));
    hsv.h = h == 180 ? 0 : h;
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

void appendNumber(std::string& out, int32_t value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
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
    // Screens are mostly runs of equal pixels, so the previous pixel's answer is worth keeping.
    uint32_t lastColour = ~image.pixels[0] & 0x00FFFFFFu;
    uint8_t lastValue = 0;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint32_t colour = image.pixels[i] & 0x00FFFFFFu;
        if (colour != lastColour) {
            lastColour = colour;
            lastValue = hsvInBand(pixelToHsv(colour), band) ? 255 : 0;
        }
        mask.bytes[i] = lastValue;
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
    std::vector<ColorBlob> blobs;
    try {
        const cv::Mat maskMat(mask.height, mask.width, CV_8UC1, mask.bytes.data());
        cv::Mat labels;
        cv::Mat stats;
        cv::Mat centroids;
        const int count = cv::connectedComponentsWithStats(maskMat, labels, stats, centroids, 8, CV_32S);
        const int smallest = std::max(minArea, 1);
        for (int label = 1; label < count; ++label) {
            const int area = stats.at<int>(label, cv::CC_STAT_AREA);
            if (area < smallest) {
                continue;
            }
            ColorBlob blob;
            blob.x = stats.at<int>(label, cv::CC_STAT_LEFT);
            blob.y = stats.at<int>(label, cv::CC_STAT_TOP);
            blob.w = stats.at<int>(label, cv::CC_STAT_WIDTH);
            blob.h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
            blob.cx = static_cast<int32_t>(std::lround(centroids.at<double>(label, 0)));
            blob.cy = static_cast<int32_t>(std::lround(centroids.at<double>(label, 1)));
            blob.area = area;
            blobs.push_back(blob);
        }
    } catch (const cv::Exception&) {  // only an allocation failure can get here; no blobs then
        return {};
    }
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
