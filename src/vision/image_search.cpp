// The image searches the engine asks for: regions clipped to the frame here, the matching itself done by
// the OpenCV kernels.
#include "vision/search_region.h"
#include "vision/template_matching.h"
#include "vision/vision_kernels.h"

namespace vel::vision {
namespace {

// Moves a match from the coordinates of a crop to those of the frame: x 5 in a crop starting at
// column 100 becomes 105. The centre has to move along with the corner.
void moveMatch(Match& match, const Rect& by) {
    match.x += by.x;
    match.y += by.y;
    match.cx += by.x;
    match.cy += by.y;
}

// Without kernels the search reports no match, which callers cannot tell from a picture that is
// not there.
std::optional<Match> searchBest(const Image& frame, const Image& templ, const MatchOptions& options) {
    const VisionKernels* kernels = visionKernels();
    return kernels != nullptr ? kernels->findBest(frame, templ, options) : std::nullopt;
}

std::vector<Match> searchAll(const Image& frame, const Image& templ, const MatchOptions& options, int maxCount) {
    const VisionKernels* kernels = visionKernels();
    return kernels != nullptr ? kernels->findAll(frame, templ, options, maxCount) : std::vector<Match>{};
}

}  // namespace

Match findImage(const Image& frame, const Image& templ, const MatchOptions& options) {
    return searchBest(frame, templ, options).value_or(Match{});
}

Match findImageInRegion(const Image& frame, Point origin, const Image& templ, const Rect& region,
                        const MatchOptions& options) {
    const auto clipped = clipRegionToFrame(frame.width, frame.height, origin, region);
    // No clipped rectangle means the whole frame is searched, not that nothing is found.
    if (!clipped) {
        return findImage(frame, templ, options);
    }
    // The search sees the cropped pixels alone, so a match reaching over the region's edge is not
    // found.
    auto match = searchBest(frame.crop(*clipped), templ, options);
    // Returned before the shift, so that "not found" stays a plain default Match and does not pick
    // up the crop's offset.
    if (!match) {
        return Match{};
    }
    moveMatch(*match, *clipped);
    return *match;
}

std::vector<Match> findAllImages(const Image& frame, const Image& templ, const MatchOptions& options, int maxCount) {
    return searchAll(frame, templ, options, maxCount);
}

std::vector<Match> findAllImagesInRegion(const Image& frame, Point origin, const Image& templ, const Rect& region,
                                         const MatchOptions& options, int maxCount) {
    const auto clipped = clipRegionToFrame(frame.width, frame.height, origin, region);
    if (!clipped) {
        // These matches are already in frame coordinates and must not be shifted.
        return findAllImages(frame, templ, options, maxCount);
    }
    std::vector<Match> matches = searchAll(frame.crop(*clipped), templ, options, maxCount);
    // The clipped rectangle is relative to the frame, so its corner is the whole shift; origin is
    // not added again.
    for (Match& match : matches) {
        moveMatch(match, *clipped);
    }
    return matches;
}

}  // namespace vel::vision
