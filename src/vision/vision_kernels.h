#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vision/color_blobs.h"
#include "vision/template_matching.h"

namespace vel::vision {

// The searches that need OpenCV. Loading OpenCV and the libraries it pulls in costs a start-up more than
// everything else the player does before its first step, and most macros never look at the screen, so the
// player carries these in a module it loads on the first search; tests and tools link them in directly.
struct VisionKernels {
    // The best place of `templ` in `frame`; nothing when the search was refused.
    std::optional<Match> (*findBest)(const Image& frame, const Image& templ, const MatchOptions& options);
    // Up to `maxCount` places at or above the threshold, best first.
    std::vector<Match> (*findAll)(const Image& frame, const Image& templ, const MatchOptions& options, int maxCount);
    // The 8-connected blobs of a band mask with at least `minArea` pixels, in label order.
    std::vector<ColorBlob> (*labelBlobs)(const BandMask& mask, int minArea);
};

// The OpenCV searches themselves, as built into this binary.
const VisionKernels& openCvKernels();

// The searches this program uses, or null when they cannot be had, with the reason in `whyNot` when given.
// Defined by whichever provider the program links: the directly linked one, or the player's module loader.
const VisionKernels* visionKernels(std::string* whyNot = nullptr);

}  // namespace vel::vision
