#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "vision/exact_correlation.h"

namespace vel::vision {

class ScratchFloats;
class TileFourier;

// TM_CCOEFF_NORMED of a template over a frame of the same kind, one byte channel (grey levels, band
// masks) or three (B, G, R), the same scores as cv::matchTemplate (to float rounding) at a fraction of
// its cost. OpenCV transforms every channel there and back on its own and builds double integral images
// of the whole frame, and fresh memory is dear (every new page is a fault). Here the frame is transformed
// in tiles, the channel spectra are summed before one inverse transform, the template is made mean-free
// first so the numerator needs no correction, and the window spreads come from running sums: a search
// touches a few small buffers only.
//
// Built once per search on one thread; afterwards const and shared read-only by any number of threads.
class TemplateCorrelator {
public:
    // `templ` is CV_8UC1 or CV_8UC3; `dftSize` the transform tile, at least the template's size (see
    // correlationDftSize), rounded up to a size the transform takes.
    TemplateCorrelator(const cv::Mat& templ, cv::Size dftSize);
    // The same without the template's spectra: makeSpectrum makes each channel's, on any threads (one channel
    // each), before the first search. A search can then start with the template's transforms on its band
    // threads.
    enum LaterSpectra { kLaterSpectra };
    TemplateCorrelator(const cv::Mat& templ, cv::Size dftSize, LaterSpectra later);
    void makeSpectrum(int channel);
    int channels() const { return channels_; }
    ~TemplateCorrelator();
    TemplateCorrelator(const TemplateCorrelator&) = delete;
    TemplateCorrelator& operator=(const TemplateCorrelator&) = delete;

    // False for a template without any spread (OpenCV scores it 1 everywhere), or one taller or wider
    // than any screen (its running sums would overflow): use the plain call then.
    bool usable() const { return templSpread_ > 0.0; }

    // Float rounding decides nothing: every place whose float score could be the best, by the rounding
    // bound below, is scored again exactly, and the first of the exact maxima in row order wins.
    struct Best {
        double score = 0.0;
        cv::Point location;  // in result coordinates of the whole frame
        bool valid = false;  // false only when no result row was searched
        ExactScore exact;
    };

    // The best score over result rows [startRow, endRow) of `frame` (the template's type, at least its
    // size); equal scores keep the first in row order.
    Best best(const cv::Mat& frame, int startRow, int endRow) const;

    // Result rows [first, end) of a frame: a band of a search.
    struct RowRange {
        int first = 0;
        int end = 0;
    };
    class SharedBest;
    class SharedReaching;

    // A place with its float score and how far rounding may have taken that from the exact one.
    struct Window {
        int x = 0;
        int y = 0;
        float score = 0.0f;
        float bound = 0.0f;
        double upper() const { return static_cast<double>(score) + bound; }
        double lower() const { return static_cast<double>(score) - bound; }
    };
    // The whole CV_32F score map of `frame`, as cv::matchTemplate writes it.
    void scores(const cv::Mat& frame, cv::Mat& out) const;

    const ExactTemplate& exact() const { return exact_; }

    class Sink;

private:
    // One transform tile's worth of a search: result rows [y, y + rows), columns [x, x + columns).
    struct Tile {
        int y = 0;
        int rows = 0;
        int x = 0;
        int columns = 0;
    };
    class TileWork;
    class BestSink;
    template <class SinkType>
    class TileShare;

    std::vector<Tile> tiles(const cv::Mat& frame, int startRow, int endRow) const;
    template <int Channels>
    void searchTile(const cv::Mat& frame, const Tile& tile, TileWork& work, Sink& sink) const;
    void searchTile(const cv::Mat& frame, const Tile& tile, TileWork& work, Sink& sink) const;
    void dispatch(const cv::Mat& frame, int startRow, int endRow, Sink& sink) const;
    // The best of the places a search gathered, decided exactly.
    Best settle(const cv::Mat& frame, BestSink& sink) const;

    static constexpr int kMaxChannels = 3;

    int channels_ = 0;
    cv::Size templSize_;
    cv::Size dftSize_;
    std::unique_ptr<TileFourier> fourier_;
    std::unique_ptr<ScratchFloats> spectraBuffer_;
    const float* spectra_[kMaxChannels] = {};  // of the mean-free template channels, scaled for the inverse
    cv::Mat templChannels_[kMaxChannels];
    double templMeans_[kMaxChannels] = {};
    double templSpread_ = 0.0;       // sum over channels of N * sum(T^2) - sum(T)^2
    ExactTemplate exact_;
};

// The best places of several row ranges of one frame (a search's bands), found together by any number of
// threads: each thread calls work(), which takes tile after tile of any range until none is left, so a
// thread on a slower or busier core holds up no band of its own. Whichever thread finishes a range's last
// tile decides its best place. The results are there once every work() has returned.
class TemplateCorrelator::SharedBest {
public:
    SharedBest(const TemplateCorrelator& correlator, const cv::Mat& frame, const std::vector<RowRange>& ranges);
    ~SharedBest();
    SharedBest(const SharedBest&) = delete;
    SharedBest& operator=(const SharedBest&) = delete;

    void work();
    // The range's best place; not valid when the range has no rows.
    const Best& best(std::size_t range) const;
    // When a tile of the range could not be searched (the matrix library failed, memory ran out).
    bool failed(std::size_t range) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every place of several row ranges whose exact score may reach a threshold, gathered by any number of threads
// the same way.
class TemplateCorrelator::SharedReaching {
public:
    SharedReaching(const TemplateCorrelator& correlator, const cv::Mat& frame, const std::vector<RowRange>& ranges,
                   double threshold);
    ~SharedReaching();
    SharedReaching(const SharedReaching&) = delete;
    SharedReaching& operator=(const SharedReaching&) = delete;

    void work();
    // When a tile could not be searched.
    bool failed() const;
    // The places of all ranges, in no particular order; once.
    std::vector<Window> windows();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The cheapest transform tile for searching pieces up to `largestPiece` (frame pixels) with a template of
// `templSize`, whatever the channel count: every channel adds the same transforms to every tile. The
// tile's width is even and its height and half width products of 2, 3 and 5.
cv::Size correlationDftSize(cv::Size templSize, cv::Size largestPiece);

}  // namespace vel::vision
