#include "monitor/ai_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel::monitor {

namespace {

int32_t clampToInt32(double value) {
    return static_cast<int32_t>(std::clamp(value, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

}  // namespace

Image aiPicture(const Image& frame, Point frameOrigin, const Rect& region) {
    if (region.empty()) return frame;
    // In 64 bits: a corner that leaves the 32-bit range lies so far off that the region cannot touch the frame.
    const int64_t x = static_cast<int64_t>(region.x) - frameOrigin.x;
    const int64_t y = static_cast<int64_t>(region.y) - frameOrigin.y;
    const auto fits = [](int64_t v) {
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    if (!fits(x) || !fits(y)) return {};
    return frame.crop(static_cast<int32_t>(x), static_cast<int32_t>(y), region.w, region.h);
}

bool looksBlank(const Image& picture) {
    if (picture.empty()) return true;
    const int32_t rowStep = std::max(1, picture.height / 10);
    const int32_t columnStep = std::max(1, picture.width / 10);
    const uint32_t first = picture.pixels[0];
    for (int32_t y = 0; y < picture.height; y += rowStep) {
        const uint32_t* row = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width);
        for (int32_t x = 0; x < picture.width; x += columnStep)
            if (row[x] != first) return false;
    }
    return true;
}

bool answerFound(const MonitorRow& row, const std::string& answer) {
    if (row.every) return !answer.empty();
    return !answer.empty() && answer != "0";
}

std::string aiFailureReason(const std::string& error) {
    if (error.find("faster than allowed") != std::string::npos || error.find("looping") != std::string::npos)
        return "the account's AI rate limit was reached, so this check was refused. Give the row a longer CHECK "
               "EVERY, or watch fewer rows with AI.";
    return error;
}

Rect aiAlertRect(const std::vector<double>& points, int32_t pictureWidth, int32_t pictureHeight, Point pictureOrigin,
                 const Rect& region) {
    if (points.size() >= 2 && std::isfinite(points[0]) && std::isfinite(points[1])) {
        const double x = std::round(points[0] / 100.0 * pictureWidth) + pictureOrigin.x;
        const double y = std::round(points[1] / 100.0 * pictureHeight) + pictureOrigin.y;
        return Rect{clampToInt32(x), clampToInt32(y), 0, 0};
    }
    if (region.w >= 1 && region.h >= 1) return region;
    return Rect{};
}

}  // namespace vel::monitor
