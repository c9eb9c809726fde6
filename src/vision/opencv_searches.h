#pragma once

#include <optional>
#include <vector>

#include "vision/color_blobs.h"
#include "vision/template_matching.h"

namespace vel::vision {

// The OpenCV side of the searches; the rest of the program reaches them through visionKernels().

std::optional<Match> searchBestMatch(const Image& frame, const Image& templ, const MatchOptions& options);

std::vector<Match> searchAllMatches(const Image& frame, const Image& templ, const MatchOptions& options,
                                    int maxCount);

std::vector<ColorBlob> labelMaskBlobs(const BandMask& mask, int minArea);

// Sets OpenCV to one thread, once per process; every search calls it before it starts.
void keepOpenCvSingleThreaded();

}  // namespace vel::vision
