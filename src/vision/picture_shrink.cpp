/*
 * Shrinks pictures by averaging blocks of source pixels, and works out the size that brings a
 * picture's shorter side down to a limit. The two functions are independent: a caller can pass the
 * size from fitShortSide() on to boxDownscale(), which accepts other sizes as well.
 */
#include "vision/picture_shrink.h"

#include <algorithm>
#include <vector>

namespace vel::vision {
namespace {

// Start and end (excluded) of the source span that target index `index` of `target` covers in `source`.
struct Span {
    int64_t begin = 0;
    int64_t end = 0;
};

// Shrinking 10 to 4 gives the spans 0-2, 2-5, 5-7 and 7-10: each starts where the previous one
// ends, so no source pixel is skipped or counted twice. Enlarging 2 to 5, index 1 gives 0-0, which
// is widened to 0-1.
Span coveredSpan(int64_t index, int64_t source, int64_t target) {
    Span span{index * source / target, (index + 1) * source / target};
    // Must come before the clamp: with begin at most source - 1, the lower bound begin + 1 cannot
    // exceed source.
    span.begin = std::min(span.begin, source - 1);
    span.end = std::clamp(span.end, span.begin + 1, source);
    return span;
}

}  // namespace

Image boxDownscale(const Image& image, int32_t targetWidth, int32_t targetHeight) {
    const int64_t sourceWidth = image.width;
    const int64_t sourceHeight = image.height;
    if (image.empty() || targetWidth < 1 || targetHeight < 1) return {};
    // A picture whose pixel count disagrees with its size would be read past its end.
    if (image.pixels.size() != static_cast<size_t>(sourceWidth * sourceHeight)) return {};

    Image out;
    out.width = targetWidth;
    out.height = targetHeight;
    out.pixels.resize(static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight));

    // Column spans are the same for every target row, so they are computed once.
    std::vector<Span> columnSpans(static_cast<size_t>(targetWidth));
    for (int64_t col = 0; col < targetWidth; ++col)
        columnSpans[static_cast<size_t>(col)] = coveredSpan(col, sourceWidth, targetWidth);

    for (int64_t row = 0; row < targetHeight; ++row) {
        const Span rows = coveredSpan(row, sourceHeight, targetHeight);
        for (int64_t col = 0; col < targetWidth; ++col) {
            const Span& cols = columnSpans[static_cast<size_t>(col)];
            uint64_t blue = 0;
            uint64_t green = 0;
            uint64_t red = 0;
            for (int64_t y = rows.begin; y < rows.end; ++y) {
                const uint32_t* line = image.pixels.data() + y * sourceWidth;
                for (int64_t x = cols.begin; x < cols.end; ++x) {
                    const uint32_t pixel = line[x];
                    blue += pixel & 0xFFu;
                    green += (pixel >> 8) & 0xFFu;
                    red += (pixel >> 16) & 0xFFu;
                }
            }
            // At least 1, as coveredSpan() returns no empty span, so the divisions below are
            // defined.
            const uint64_t count = static_cast<uint64_t>((rows.end - rows.begin) * (cols.end - cols.begin));
            out.pixels[static_cast<size_t>(row * targetWidth + col)] =
                0xFF000000u | static_cast<uint32_t>((red / count) << 16) | static_cast<uint32_t>((green / count) << 8) |
                static_cast<uint32_t>(blue / count);
        }
    }
    return out;
}

FittedSize fitShortSide(int32_t width, int32_t height, int32_t shortSideLimit) {
    FittedSize size{width, height, false};
    if (shortSideLimit <= 0 || width <= 0 || height <= 0) return size;
    const int32_t shorter = std::min(width, height);
    if (shortSideLimit >= shorter) return size;
    // For 1920 x 1080 and a limit of 720 the factor is 2/3, which gives 1280 x 720. One factor for
    // both sides keeps the proportions, up to rounding.
    const double factor = static_cast<double>(shortSideLimit) / shorter;
    size.width = std::max(1, static_cast<int32_t>(width * factor + 0.5));
    size.height = std::max(1, static_cast<int32_t>(height * factor + 0.5));
    size.changed = true;
    return size;
}

}  // namespace vel::vision
