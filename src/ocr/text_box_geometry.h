#pragma once

#include <array>

#include <opencv2/core.hpp>

namespace vel::ocr {

// Four corners: top-left, top-right, bottom-right, bottom-left.
using BoxCorners = std::array<cv::Point2f, 4>;

// The rectangle's corners in that order, and its longer side in maxSide. Corners are sorted by x (stably);
// of each pair the one with the smaller y is on top, and of two with equal y the second one.
BoxCorners orderedBoxPoints(const cv::RotatedRect& rect, float& maxSide);

// The mean probability inside the box polygon (its corners truncated to whole pixels), over the box's bounding
// rectangle clamped to the map.
float scoreBox(const BoxCorners& box, const cv::Mat& probability);

// How far a box is grown: its area times ratio divided by its perimeter.
float unclipDistance(const BoxCorners& box, float ratio);

// The box grown by unclipDistance with round joins, as its least-area rectangle; a 1 x 1 rectangle at the
// origin when the offsetter gives no points.
cv::RotatedRect unclipBox(const BoxCorners& box, float ratio);

}  // namespace vel::ocr
