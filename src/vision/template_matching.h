#pragma once

#include <atomic>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "macro/hsv_band.h"

namespace vel::vision {

struct MatchOptions {
    double threshold = 0.8;  // a place counts as found when its score is at least this
    bool gray = false;       // match on grey levels instead of colour
    HsvBand band;            // when enabled, both pictures are replaced by their band masks
    // Tested only before a search starts; a started search runs to its end.
    const std::atomic<bool>* running = nullptr;  // the caller's keep-going flag, may be null
    const int64_t* deadlineNs = nullptr;         // steady-clock nanoseconds, may be null
};

// A found place in the searched image. All zero when no search took place or it gave no finite score.
struct Match {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;      // x + template width / 2
    int32_t cy = 0;      // y + template height / 2
    double score = 0.0;  // normalised correlation coefficient, -1 to 1
    bool found = false;  // score >= threshold
    friend bool operator==(const Match&, const Match&) = default;
};

// Every call is independent and may run on any thread; a search of a tall frame runs its row bands on
// up to four threads of its own and joins them before it returns.

// The best place of the template in the frame, found or not (see `found`).
Match findImage(const Image& frame, const Image& templ, const MatchOptions& options);

// The same inside a desktop region of a frame whose corner sits at `origin`; the result is in frame
// coordinates. A region with a side below 1 searches the whole frame.
Match findImageInRegion(const Image& frame, Point origin, const Image& templ, const Rect& region,
                        const MatchOptions& options);

// Every place reaching the threshold, best first, at most maxCount; each later place lies at least half
// a template away from the earlier ones.
std::vector<Match> findAllImages(const Image& frame, const Image& templ, const MatchOptions& options, int maxCount);

std::vector<Match> findAllImagesInRegion(const Image& frame, Point origin, const Image& templ, const Rect& region,
                                         const MatchOptions& options, int maxCount);

// The pieces of the search, exposed for tests and benchmarks.

// The picture as the matcher compares it: the band mask (one channel) when the band is enabled, else
// grey levels (one channel: the correlation coefficient of three equal channels is the same number at a
// third of the cost), else B, G, R.
cv::Mat prepareForMatch(const Image& image, const MatchOptions& options);

// A template whose every pixel is the same (no spread in any channel) can never be found.
bool isUniform(const cv::Mat& preparedTemplate);

struct BandResult {
    double score = 0.0;  // NaN when no band gave a finite maximum
    cv::Point location;
};

// The best TM_CCOEFF_NORMED score over the frame: one band per 64 result rows, at most four, each on its
// own thread; no split below 128 result rows. Equal scores keep the upper band.
BandResult matchTemplateBands(const cv::Mat& frame, const cv::Mat& templ);

// The number of bands matchTemplateBands uses for a frame and template of these heights.
int bandCount(int frameRows, int templateRows);

}  // namespace vel::vision
