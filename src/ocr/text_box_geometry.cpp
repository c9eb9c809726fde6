/*
 * Turns rotated rectangles into ordered corners, scores such boxes against a probability map and
 * grows them. unclipBox takes its distance from unclipDistance and returns a rotated rectangle, so
 * its corners must go through orderedBoxPoints before they serve as a BoxCorners again. No state
 * is kept between calls.
 */
#include "ocr/text_box_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <clipper.hpp>
#include <opencv2/imgproc.hpp>

namespace vel::ocr {

BoxCorners orderedBoxPoints(const cv::RotatedRect& rect, float& maxSide) {
    maxSide = std::max(rect.size.width, rect.size.height);
    std::array<cv::Point2f, 4> corners;
    rect.points(corners.data());
    // After the sort the first two corners are the left pair and the last two the right pair, so
    // one comparison of y settles each pair.
    std::stable_sort(corners.begin(), corners.end(),
                     [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    const bool firstLeftOnTop = corners[0].y < corners[1].y;
    const bool firstRightOnTop = corners[2].y < corners[3].y;
    const cv::Point2f topLeft = firstLeftOnTop ? corners[0] : corners[1];
    const cv::Point2f bottomLeft = firstLeftOnTop ? corners[1] : corners[0];
    const cv::Point2f topRight = firstRightOnTop ? corners[2] : corners[3];
    const cv::Point2f bottomRight = firstRightOnTop ? corners[3] : corners[2];
    return {topLeft, topRight, bottomRight, bottomLeft};
}

float scoreBox(const BoxCorners& box, const cv::Mat& probability) {
    const int width = probability.cols;
    const int height = probability.rows;
    float minX = box[0].x, maxX = box[0].x, minY = box[0].y, maxY = box[0].y;
    for (const cv::Point2f& p : box) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Floor and ceil widen the bounds outward: x from 2.3 to 7.1 covers columns 2 to 8. The clamp
    // keeps the rectangle cut from the map below inside it, which OpenCV requires.
    const int xmin = std::clamp(static_cast<int>(std::floor(minX)), 0, width - 1);
    const int xmax = std::clamp(static_cast<int>(std::ceil(maxX)), 0, width - 1);
    const int ymin = std::clamp(static_cast<int>(std::floor(minY)), 0, height - 1);
    const int ymax = std::clamp(static_cast<int>(std::ceil(maxY)), 0, height - 1);

    cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8UC1);
    std::vector<cv::Point> polygon;
    polygon.reserve(box.size());
    // Corners become relative to the clamped origin, so they can lie outside the mask; fillPoly
    // clips them.
    for (const cv::Point2f& p : box) polygon.emplace_back(static_cast<int>(p.x) - xmin, static_cast<int>(p.y) - ymin);
    const cv::Point* points = polygon.data();
    const int count = static_cast<int>(polygon.size());
    cv::fillPoly(mask, &points, &count, 1, cv::Scalar(1), cv::LINE_8, 0);

    const cv::Mat area = probability(cv::Rect(xmin, ymin, xmax - xmin + 1, ymax - ymin + 1));
    return static_cast<float>(cv::mean(area, mask)[0]);
}

float unclipDistance(const BoxCorners& box, float ratio) {
    float area = 0.0f;
    float perimeter = 0.0f;
    for (std::size_t i = 0; i < box.size(); ++i) {
        const cv::Point2f& a = box[i];
        const cv::Point2f& b = box[(i + 1) % box.size()];
        // Shoelace sum, twice the signed area. A 10 x 4 box sums to 80 in size, giving area 40 and
        // perimeter 28; with ratio 1.5 the distance is 60 / 28, about 2.14.
        area += a.x * b.y - b.x * a.y;
        perimeter += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
    }
    area = std::abs(area / 2.0f);
    // Coinciding corners give no perimeter to divide by; the negated test catches NaN as well.
    if (!(perimeter > 0.0f)) return 0.0f;
    return area * ratio / perimeter;
}

cv::RotatedRect unclipBox(const BoxCorners& box, float ratio) {
    const float distance = unclipDistance(box, ratio);
    ClipperLib::Path path;
    for (const cv::Point2f& p : box) path.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    // With round joins the arc tolerance (0.25) matters, not the miter limit (2.0).
    ClipperLib::ClipperOffset offsetter(2.0, 0.25);
    offsetter.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths grown;
    offsetter.Execute(grown, distance);

    std::vector<cv::Point2f> points;
    // Points of all resulting paths are pooled, so one rectangle encloses them all.
    for (const ClipperLib::Path& p : grown)
        for (const ClipperLib::IntPoint& q : p) points.emplace_back(static_cast<float>(q.X), static_cast<float>(q.Y));
    if (points.empty()) return cv::RotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(1.0f, 1.0f), 0.0f);
    return cv::minAreaRect(points);
}

}  // namespace vel::ocr
