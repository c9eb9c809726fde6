#include "foundation/image_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/image_header.h"

namespace vel {

// The pixel words are handed to OpenCV as B, G, R, A bytes, which holds on little-endian machines only.
static_assert(std::endian::native == std::endian::little);

namespace {

// The quality the imaging component of the original platform uses when none is asked for (0.9).
constexpr int kDefaultJpegQuality = 90;

bool sizeIsSane(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && (width == 0 || height <= kMaxDecodedPixels / width);
}

// Brings any decoded depth down to 8 bits a channel, scaled over the depth's full range.
cv::Mat toEightBit(const cv::Mat& mat) {
    switch (mat.depth()) {
        case CV_8U:
            return mat;
        case CV_8S:
            return {};
        case CV_16U: {
            cv::Mat out;
            mat.convertTo(out, CV_8U, 255.0 / 65535.0);
            return out;
        }
        case CV_32F:
        case CV_64F: {
            cv::Mat out;
            mat.convertTo(out, CV_8U, 255.0);
            return out;
        }
        default: {
            double lo = 0;
            double hi = 0;
            cv::minMaxLoc(mat.reshape(1), &lo, &hi);
            cv::Mat out;
            mat.convertTo(out, CV_8U, hi > 0 ? 255.0 / hi : 1.0);
            return out;
        }
    }
}

cv::Mat toBgra(const cv::Mat& eightBit) {
    cv::Mat out;
    switch (eightBit.channels()) {
        case 1:
            cv::cvtColor(eightBit, out, cv::COLOR_GRAY2BGRA);
            break;
        case 2: {  // grey and alpha
            cv::Mat planes[2];
            cv::split(eightBit, planes);
            cv::Mat merged[4] = {planes[0], planes[0], planes[0], planes[1]};
            cv::merge(merged, 4, out);
            break;
        }
        case 3:
            cv::cvtColor(eightBit, out, cv::COLOR_BGR2BGRA);
            break;
        case 4:
            out = eightBit;
            break;
        default:
            break;
    }
    return out;
}

Image decodeUnchecked(std::span<const uint8_t> bytes) {
    // The buffer is only read; imdecode's input must be a Mat, which has no const form.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    // Unchanged keeps alpha and, like the original platform's decoder, ignores EXIF orientation.
    const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    if (decoded.empty() || decoded.dims != 2 || decoded.cols < 1 || decoded.rows < 1 ||
        !sizeIsSane(decoded.cols, decoded.rows)) {
        return {};
    }
    const cv::Mat eightBit = toEightBit(decoded);
    if (eightBit.empty()) {
        return {};
    }
    const cv::Mat bgra = toBgra(eightBit);
    if (bgra.empty() || bgra.type() != CV_8UC4) {
        return {};
    }
    Image image;
    image.width = bgra.cols;
    image.height = bgra.rows;
    image.pixels.resize(static_cast<size_t>(bgra.cols) * static_cast<size_t>(bgra.rows));
    cv::Mat target(bgra.rows, bgra.cols, CV_8UC4, image.pixels.data());
    bgra.copyTo(target);
    return image;
}

std::vector<uint8_t> encodeUnchecked(const Image& image, ImageFormat format, int quality) {
    // The pixels are only read; OpenCV wants a non-const pointer for its header.
    const cv::Mat bgra(image.height, image.width, CV_8UC4, const_cast<uint32_t*>(image.pixels.data()));
    std::vector<uint8_t> out;
    if (format == ImageFormat::Png) {
        if (!cv::imencode(".png", bgra, out)) {
            out.clear();
        }
        return out;
    }
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    const int q = quality >= 1 ? std::clamp(quality, 1, 100) : kDefaultJpegQuality;
    if (!cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, q})) {
        out.clear();
    }
    return out;
}

}  // namespace

Image decodeImage(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) {
        return {};
    }
    if (const auto claimed = readImageHeaderSize(bytes); claimed && !sizeIsSane(claimed->width, claimed->height)) {
        return {};
    }
    try {
        return decodeUnchecked(bytes);
    } catch (...) {  // the codec library's errors (and a failed allocation) mean "not a picture"
        return {};
    }
}

std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality) {
    if (image.empty() || image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        return {};
    }
    try {
        return encodeUnchecked(image, format, quality);
    } catch (...) {
        return {};
    }
}

std::vector<uint8_t> encodeJpeg(const Image& image, int quality) {
    return encodeImage(image, ImageFormat::Jpeg, quality < 2 ? 1 : quality);
}

std::vector<uint8_t> encodePng(const Image& image) { return encodeImage(image, ImageFormat::Png, 0); }

}  // namespace vel
