/*
 * Encodes a picture to fit a byte limit, giving up quality before resolution. `bytes` holds the
 * best candidate so far, and each stage runs only if the one before left it over the limit.
 * `working` points at the pixels being encoded at full size, either the caller's image or a copy
 * reduced by the short-side option. Only the last stage makes further reduced copies, and the size
 * reported is that of the pixels behind `bytes`.
 */
#include "vision/ai_picture.h"

#include <algorithm>
#include <cmath>

#include "foundation/image_codec.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "vision/ai_vision_log_texts.h"
#include "vision/picture_shrink.h"

namespace vel::vision {
namespace {

// Tried in this order, and the first that fits wins, so the values must stay descending to keep
// the best quality.
constexpr int kLadderQualities[] = {98, 92, 85, 75};
constexpr int kShrinkQuality = 85;
constexpr int kMaxShrinkPasses = 3;

constexpr const char* kNothingToLookAt = "There was nothing to look at.";
constexpr const char* kCannotEncode = "The picture could not be encoded to send.";
constexpr const char* kTooLarge =
    "That picture is too large to send. Give the step a region= to ask about a smaller area.";

std::string kilobytes(size_t byteCount) { return decimalText(static_cast<int64_t>(byteCount / 1024)); }

// Either pointer may be null. Called on the success paths only, so a failure leaves the caller's
// values untouched.
void report(const Image& picture, int32_t* sentWidth, int32_t* sentHeight) {
    if (sentWidth) *sentWidth = picture.width;
    if (sentHeight) *sentHeight = picture.height;
}

// Shrinks a picture whose bytes are over the limit, at most kMaxShrinkPasses times, while it still has more
// than kAiShrinkFloorPixels pixels. Each pass aims a little under the limit (0.9 of the area ratio's root)
// but never takes less than 20 % or more than 95 % of a side, so one pass neither ruins nor barely changes
// the picture.
bool shrinkUntilItFits(Image& current, std::vector<uint8_t>& bytes, size_t limit, std::string& error) {
    // The size is tested before a pass, not after the last one. A true result therefore doesn't
    // mean the picture fits, and the caller has to compare again.
    for (int pass = 0; pass < kMaxShrinkPasses; ++pass) {
        if (bytes.size() <= limit) break;
        // The product is taken in 64 bits because two large sides can overflow 32. The floor
        // decides whether a pass may start; the pass itself can end below it.
        if (int64_t{current.width} * current.height <= kAiShrinkFloorPixels) break;
        // File size follows area roughly, so a side scales by the root. 12 MiB against 3 MiB gives
        // ratio 0.25, root 0.5 and factor 0.45: 4000x3000 becomes 1800x1350.
        const double ratio = static_cast<double>(limit) / static_cast<double>(bytes.size());
        const double factor = std::clamp(std::sqrt(ratio) * 0.9, 0.2, 0.95);
        // A very thin picture would otherwise round to nothing: 3 pixels times 0.2 truncates to 0.
        const int32_t width = std::max(1, static_cast<int32_t>(current.width * factor));
        const int32_t height = std::max(1, static_cast<int32_t>(current.height * factor));
        Image shrunk = boxDownscale(current, width, height);
        if (shrunk.empty()) break;
        current = std::move(shrunk);
        // Replaces the old bytes whatever their size, so that they match `current`, whose
        // dimensions are reported.
        bytes = encodeJpeg(current, kShrinkQuality);
        if (bytes.empty()) {
            error = kCannotEncode;
            return false;
        }
    }
    return true;
}

}  // namespace

bool preparePicture(const Image& image, std::vector<uint8_t>& bytes, std::string& error, int64_t byteLimit,
                    int32_t* sentWidth, int32_t* sentHeight, int32_t shortSideLimit, int32_t fixedJpegQuality) {
    const size_t limit =
        static_cast<size_t>(byteLimit <= 0 ? kAiPictureLimitBytes : std::min(byteLimit, kAiPictureLimitBytes));
    bytes.clear();
    error.clear();
    if (image.empty()) {
        error = kNothingToLookAt;
        return false;
    }

    // Only copied when the short-side option shrinks it.
    Image fitted;
    const Image* working = &image;
    const FittedSize fit = fitShortSide(image.width, image.height, shortSideLimit);
    if (fit.changed) {
        fitted = boxDownscale(image, fit.width, fit.height);
        // If the downscale yields nothing, the original picture goes on at its own size.
        if (!fitted.empty()) {
            working = &fitted;
            log(LogLevel::Info, kPictureScaledPrefix.text() + decimalText(image.width) + "x" +
                                    decimalText(image.height) + " to " + decimalText(fitted.width) + "x" +
                                    decimalText(fitted.height) + " before sending.");
        }
    }

    bytes = encodePng(*working);
    if (bytes.empty()) {
        error = kCannotEncode;
        return false;
    }
    if (fixedJpegQuality >= 1) {
        std::vector<uint8_t> jpeg = encodeJpeg(*working, std::min(fixedJpegQuality, 100));
        // The PNG stays when it is no larger, as with flat screenshots, since it is lossless.
        if (!jpeg.empty() && jpeg.size() < bytes.size()) bytes = std::move(jpeg);
    }
    if (bytes.size() <= limit) {
        report(*working, sentWidth, sentHeight);
        return true;
    }
    const size_t pngSize = bytes.size();

    for (const int quality : kLadderQualities) {
        std::vector<uint8_t> jpeg = encodeJpeg(*working, quality);
        // A failed or larger JPEG is skipped rather than ending the search, as a lower quality may
        // still help.
        if (jpeg.empty() || jpeg.size() >= bytes.size()) continue;
        bytes = std::move(jpeg);
        if (bytes.size() <= limit) {
            log(LogLevel::Info, kPictureOfPrefix.text() + kilobytes(pngSize) + " KB as PNG, over the " +
                                    decimalText(static_cast<int64_t>(limit / (1024 * 1024))) +
                                    " MB limit - sent as JPEG quality " + decimalText(quality) + " at " +
                                    kilobytes(bytes.size()) + " KB, full resolution.");
            report(*working, sentWidth, sentHeight);
            return true;
        }
    }

    // A copy, because the shrinking overwrites it while the log below still needs the size in
    // `working`.
    Image current = *working;
    if (!shrinkUntilItFits(current, bytes, limit, error)) return false;
    // Reached with too many bytes when the passes ran out, the pixel floor was met or a downscale
    // came back empty.
    if (bytes.size() > limit) {
        error = kTooLarge;
        return false;
    }
    log(LogLevel::Info, kPictureOfPrefix.text() + decimalText(working->width) + "x" + decimalText(working->height) +
                            " (" + kilobytes(pngSize) + " KB), too large even compressed - scaled to " +
                            decimalText(current.width) + "x" + decimalText(current.height) + " (" +
                            kilobytes(bytes.size()) + " KB). Give the step a region= to ask about a smaller area.");
    report(current, sentWidth, sentHeight);
    return true;
}

}  // namespace vel::vision
