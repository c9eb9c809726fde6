#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

#include "vision/template_correlation.h"

namespace vel::vision {

struct RankedPlace {
    cv::Point location;
    double score = 0.0;
};

// Find-all's ranking on exact scores: up to maxCount times the best remaining place (the first in row
// order of equal exact scores), as long as it reaches `threshold`; after each, every place within hw
// columns and hh rows of it is out of the running. `windows` are the places that may reach the threshold
// (TemplateCorrelator::SharedReaching); `resultSize` the size of the whole score map.
std::vector<RankedPlace> rankPlaces(std::vector<TemplateCorrelator::Window> windows, const TemplateCorrelator& scorer,
                                    const cv::Mat& frame, cv::Size resultSize, int hw, int hh, double threshold,
                                    int maxCount);

}  // namespace vel::vision
