#include "vision/template_correlation.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/centred_rows.h"
#include "vision/scratch_floats.h"
#include "vision/tile_fourier.h"
#include "vision/window_scores.h"
#include "vision/window_spreads.h"

namespace vel::vision {

class TemplateCorrelator::Sink {
public:
    virtual ~Sink() = default;
    // Scores of result row y, columns x0 .. x0 + count - 1, each with its rounding bound; `highest` is the
    // largest score plus bound among them.
    virtual void row(int y, int x0, const float* scores, const float* bounds, int count, float highest) = 0;
    // Windows whose score plus bound stays below this do not matter here: a row of only such windows may come
    // without scores, with `highest` minus infinity.
    virtual double floor() const { return -std::numeric_limits<double>::infinity(); }
};

namespace {

// A column of squared bytes over the template's height must fit 32 bits, and so must a row of products
// over its width when a place is scored exactly.
constexpr int kMaxTemplateRows = INT32_MAX / (255 * 255);
// The largest transform tile: 2 MiB of floats. Larger tiles were not measured faster for full-HD bands,
// and the pool keeps a few of them for good.
constexpr double kMaxTilePoints = 512.0 * 1024.0;

// How far float rounding can move a score: kRoundingFactor * u * log2(n) * sqrt(|tile|^2 * N / Q), with
// u = 2^-24 the unit roundoff, n the transform tile's points, |tile| the Euclidean norm of the centred
// tile over all channels, N the template's pixels and Q the window's exact spread. The shape is that of
// the classic error of float transforms (about u * log2(n) times the norms of what goes in, for the two
// forward transforms and the inverse), divided by the score's denominator sqrt(Q * S) / N, where the
// template's spread S cancels. A worst case in the strict sense is far looser (it grows with the root of
// the tile's size) and would send every place of a near-flat screen to be scored again, so the factor is
// set from measurement instead: over four million places of noise, flat, near-flat, dotted, gradient,
// edged and text-like frames, one and three channels, planned and odd tile sizes, templates from 3x2 to
// 120x40, the largest error of the tile transforms came to 0.22 of u * log2(n) * sqrt(|tile|^2 * N / Q);
// the factor of 16 leaves 70 times that. A score clamped to 0 for a numerator beyond 1.125 denominators may
// lie anywhere, so its bound covers the whole range.
constexpr double kRoundingFactor = 16.0;
constexpr double kUnitRoundoff = FLT_EPSILON / 2.0;

class ReachingSink final : public TemplateCorrelator::Sink {
public:
    explicit ReachingSink(double threshold) : threshold_(threshold) {}
    void row(int y, int x0, const float* scores, const float* bounds, int count, float highest) override {
        if (static_cast<double>(highest) < threshold_) {
            return;
        }
        for (int x = 0; x < count; ++x) {
            if (static_cast<double>(scores[x]) + bounds[x] >= threshold_) {
                windows.push_back({x0 + x, y, scores[x], bounds[x]});
            }
        }
    }
    double floor() const override { return threshold_; }
    std::vector<TemplateCorrelator::Window> windows;

private:
    double threshold_;
};

class MapSink final : public TemplateCorrelator::Sink {
public:
    explicit MapSink(cv::Mat& out) : out_(out) {}
    void row(int y, int x0, const float* scores, const float* /*bounds*/, int count, float /*highest*/) override {
        std::memcpy(out_.ptr<float>(y) + x0, scores, sizeof(float) * static_cast<size_t>(count));
    }

private:
    cv::Mat& out_;
};

// One channel of frame pixels as the rows of a transform tile, zero to the right, less about their mean: a
// constant offset does not change a correlation with a mean-free template, and centred values keep the
// transforms' rounding small, the more so on flat screens. The mean of a sparse sample is centre enough,
// and costs no second pass over the tile. The sum of the squared centred values comes along, exact
// (integers).
template <int kChannels>
class ChannelRows {
public:
    ChannelRows(const cv::Mat& frame, int top, int left, int rows, int columns, int channel, int tileWidth)
        : frame_(frame), top_(top), left_(left), columns_(columns), channel_(channel), tileWidth_(tileWidth) {
        constexpr int kSampleStep = 7;
        int64_t total = 0;
        int64_t count = 0;
        for (int r = 0; r < rows; r += kSampleStep) {
            const uint8_t* src = frame.ptr<uint8_t>(top + r) + kChannels * left + channel;
            // Staggered from row to row, so a pattern of the step's period is not sampled at one phase.
            for (int x = (r / kSampleStep) % kSampleStep % columns; x < columns; x += kSampleStep) {
                total += src[kChannels * x];
                ++count;
            }
        }
        offset_ = static_cast<int32_t>((total + count / 2) / count);
    }

    static void load(const void* context, int row, float* out) {
        static_cast<const ChannelRows*>(context)->loadRow(row, out);
    }

    double energy() const { return static_cast<double>(energy_); }

private:
    void loadRow(int row, float* out) const {
        energy_ += centredRow(frame_.ptr<uint8_t>(top_ + row) + kChannels * left_, kChannels, channel_, columns_,
                              offset_, out);
        std::fill(out + columns_, out + tileWidth_, 0.0f);
    }

    const cv::Mat& frame_;
    int top_;
    int left_;
    int columns_;
    int channel_;
    int tileWidth_;
    int32_t offset_ = 0;
    mutable int64_t energy_ = 0;  // the transform only reads its rows, each once
};

// The rows of one template channel, less its mean, times the inverse transform's scale.
struct TemplateRows {
    const cv::Mat& channel;
    double mean;
    double scale;
    int tileWidth;

    static void load(const void* context, int row, float* out) {
        const auto& t = *static_cast<const TemplateRows*>(context);
        const uint8_t* src = t.channel.ptr<uint8_t>(row);
        for (int x = 0; x < t.channel.cols; ++x) {
            out[x] = static_cast<float>((src[x] - t.mean) * t.scale);
        }
        std::fill(out + t.channel.cols, out + t.tileWidth, 0.0f);
    }
};

}  // namespace

class TemplateCorrelator::BestSink final : public TemplateCorrelator::Sink {
public:
    void row(int y, int x0, const float* scores, const float* bounds, int count, float highest) override {
        searched = true;
        // Most rows hold no place that can reach the best.
        if (static_cast<double>(highest) + kScoreRounding < lowest) {
            return;
        }
        for (int x = 0; x < count; ++x) {
            const double s = scores[x];
            const double b = bounds[x];
            if (s + b < lowest) {
                continue;
            }
            lowest = std::max(lowest, s - b);
            if (b == 0.0) {
                // A window without spread scores exactly 0: of those only the first in row order can
                // matter, and it needs no second look. A flat screen is nothing but such windows.
                const cv::Point at(x0 + x, y);
                if (!firstZero || at.y < firstZero->y || (at.y == firstZero->y && at.x < firstZero->x)) {
                    firstZero = at;
                }
                continue;
            }
            candidates.push_back({x0 + x, y, scores[x], bounds[x]});
        }
        if (candidates.size() > pruneAt_) {
            prune();
            pruneAt_ = std::max<size_t>(1024, 2 * candidates.size());
        }
    }

    double floor() const override { return lowest - kScoreRounding; }

    // Takes in what another sink gathered over other places of the same search.
    void absorb(BestSink& other) {
        searched = searched || other.searched;
        lowest = std::max(lowest, other.lowest);
        if (other.firstZero && (!firstZero || other.firstZero->y < firstZero->y ||
                                (other.firstZero->y == firstZero->y && other.firstZero->x < firstZero->x))) {
            firstZero = other.firstZero;
        }
        candidates.insert(candidates.end(), other.candidates.begin(), other.candidates.end());
        other.candidates = {};
    }

    // Drops the places that cannot reach the best any more.
    void prune() {
        std::erase_if(candidates, [this](const TemplateCorrelator::Window& w) { return w.upper() < lowest; });
    }

    bool searched = false;
    std::optional<cv::Point> firstZero;
    // The highest score that some place surely reaches.
    double lowest = -std::numeric_limits<double>::infinity();
    std::vector<TemplateCorrelator::Window> candidates;

private:
    size_t pruneAt_ = 1024;
};

TemplateCorrelator::TemplateCorrelator(const cv::Mat& templ, cv::Size dftSize)
    : TemplateCorrelator(templ, dftSize, kLaterSpectra) {
    for (int c = 0; c < channels_; ++c) {
        makeSpectrum(c);
    }
}

TemplateCorrelator::TemplateCorrelator(const cv::Mat& templ, cv::Size dftSize, LaterSpectra /*later*/)
    : templSize_(templ.size()),
      dftSize_(TileFourier::sizeAtLeast(dftSize.width, true), TileFourier::sizeAtLeast(dftSize.height, false)),
      exact_(templ) {
    CV_Assert((templ.type() == CV_8UC1 || templ.type() == CV_8UC3) && dftSize.width >= templ.cols &&
              dftSize.height >= templ.rows);
    channels_ = templ.channels();
    fourier_ = std::make_unique<TileFourier>(dftSize_.width, dftSize_.height);
    spectraBuffer_ =
        std::make_unique<ScratchFloats>(static_cast<size_t>(channels_) * fourier_->spectrumFloats());
    const auto area = static_cast<int64_t>(templ.total());
    cv::split(templ, templChannels_);
    for (int c = 0; c < channels_; ++c) {
        // Exact integer sums: the spread decides whether the template can score at all.
        int64_t sum = 0;
        int64_t squares = 0;
        for (int r = 0; r < templ.rows; ++r) {
            const uint8_t* p = templChannels_[c].ptr<uint8_t>(r);
            for (int x = 0; x < templ.cols; ++x) {
                sum += p[x];
                squares += int64_t{p[x]} * p[x];
            }
        }
        templSpread_ += static_cast<double>(area * squares - sum * sum);
        templMeans_[c] = static_cast<double>(sum) / static_cast<double>(area);
    }
    if (templ.rows > kMaxTemplateRows || templ.cols > kMaxTemplateRows) {
        templSpread_ = 0.0;  // not usable: leaves it to the plain call
    }
}

void TemplateCorrelator::makeSpectrum(int channel) {
    const size_t spectrumFloats = fourier_->spectrumFloats();
    ScratchFloats work(fourier_->workFloats());
    // The inverse transform is unnormalised: its scale rides on the template.
    const double scale = 1.0 / (static_cast<double>(dftSize_.width) * dftSize_.height);
    float* spectrum = spectraBuffer_->data() + static_cast<size_t>(channel) * spectrumFloats;
    const TemplateRows rows{templChannels_[channel], templMeans_[channel], scale, dftSize_.width};
    fourier_->forward(templSize_.height, &TemplateRows::load, &rows, spectrum, work.data());
    spectra_[channel] = spectrum;
}

TemplateCorrelator::~TemplateCorrelator() = default;

TemplateCorrelator::Best TemplateCorrelator::best(const cv::Mat& frame, int startRow, int endRow) const {
    SharedBest search(*this, frame, {{startRow, endRow}});
    search.work();
    if (search.failed(0)) {
        throw std::runtime_error("a tile could not be searched");
    }
    return search.best(0);
}

TemplateCorrelator::Best TemplateCorrelator::settle(const cv::Mat& frame, BestSink& sink) const {
    Best result;
    if (!sink.searched) {
        return result;
    }
    sink.prune();
    if (sink.firstZero && sink.lowest <= 0.0) {
        sink.candidates.push_back({sink.firstZero->x, sink.firstZero->y, 0.0f, 0.0f});
    }
    std::sort(sink.candidates.begin(), sink.candidates.end(), [](const Window& a, const Window& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    // In row order, so that of equal exact scores the first is kept; a place whose float score cannot
    // reach the exact best found so far is not scored again. Past the budget (a frame tiled with one
    // pattern ties everywhere) only a place whose float score lies above the best's is.
    size_t budget = exact_.rescoreBudget();
    for (const Window& w : sink.candidates) {
        if (result.valid && w.upper() < result.score - 1e-9) {
            continue;
        }
        if (budget == 0 && result.valid && w.score <= result.score) {
            continue;
        }
        budget -= budget > 0 ? 1 : 0;
        const ExactScore score = w.bound == 0.0f ? ExactScore{} : exact_.at(frame, {w.x, w.y});
        if (!result.valid || exactlyGreater(score, result.exact)) {
            result = {exact_.value(score), {w.x, w.y}, true, score};
            if (exact_.perfect(score)) {
                break;
            }
        }
    }
    return result;
}

void TemplateCorrelator::scores(const cv::Mat& frame, cv::Mat& out) const {
    const int rows = frame.rows - templSize_.height + 1;
    out.create(rows, frame.cols - templSize_.width + 1, CV_32F);
    MapSink sink(out);
    dispatch(frame, 0, rows, sink);
}

// The buffers of one thread's tiles, kept from tile to tile.
class TemplateCorrelator::TileWork {
public:
    // The numerators come back eight rows at a time, each strip scored while it is in the cache.
    static constexpr int kStripRows = 8;

    explicit TileWork(const TemplateCorrelator& correlator)
        : TileWork(*correlator.fourier_, correlator.channels_, correlator.dftSize_.width) {}

    ScratchFloats scratch;
    float* spectrum;
    float* summed;
    float* numeratorStrip;
    float* work;
    ColumnSums columns;
    std::vector<float> rowScores;
    std::vector<float> rowBounds;
    std::vector<double> windowSpreads;
    std::vector<double> rowSquares;

private:
    TileWork(const TileFourier& fourier, int channels, int tileWidth)
        : scratch(2 * fourier.spectrumFloats() + fourier.workFloats() + kStripRows * static_cast<size_t>(tileWidth)),
          spectrum(scratch.data()),
          summed(spectrum + fourier.spectrumFloats()),
          numeratorStrip(summed + fourier.spectrumFloats()),
          work(numeratorStrip + kStripRows * static_cast<size_t>(tileWidth)),
          columns(channels, tileWidth),
          rowScores(static_cast<size_t>(tileWidth)),
          rowBounds(static_cast<size_t>(tileWidth)),
          windowSpreads(static_cast<size_t>(tileWidth)),
          rowSquares(static_cast<size_t>(tileWidth)) {}
};

std::vector<TemplateCorrelator::Tile> TemplateCorrelator::tiles(const cv::Mat& frame, int startRow,
                                                                int endRow) const {
    CV_Assert(frame.type() == CV_MAKETYPE(CV_8U, channels_) && frame.cols >= templSize_.width &&
              frame.rows >= templSize_.height);
    const int resultCols = frame.cols - templSize_.width + 1;
    startRow = std::max(startRow, 0);
    endRow = std::min(endRow, frame.rows - templSize_.height + 1);
    const int blockW = std::min(dftSize_.width - templSize_.width + 1, resultCols);
    const int blockH = dftSize_.height - templSize_.height + 1;
    std::vector<Tile> out;
    for (int y0 = startRow; y0 < endRow; y0 += blockH) {
        for (int x0 = 0; x0 < resultCols; x0 += blockW) {
            out.push_back({y0, std::min(blockH, endRow - y0), x0, std::min(blockW, resultCols - x0)});
        }
    }
    return out;
}

void TemplateCorrelator::dispatch(const cv::Mat& frame, int startRow, int endRow, Sink& sink) const {
    const std::vector<Tile> pieces = tiles(frame, startRow, endRow);
    if (pieces.empty()) {
        return;
    }
    TileWork work(*this);
    for (const Tile& tile : pieces) {
        searchTile(frame, tile, work, sink);
    }
}

void TemplateCorrelator::searchTile(const cv::Mat& frame, const Tile& tile, TileWork& work, Sink& sink) const {
    // The channel count fixed at compile time keeps the per-window loops free of inner loop overhead.
    if (channels_ == 1) {
        searchTile<1>(frame, tile, work, sink);
    } else {
        searchTile<3>(frame, tile, work, sink);
    }
}

template <int kChannels>
void TemplateCorrelator::searchTile(const cv::Mat& frame, const Tile& tile, TileWork& work, Sink& sink) const {
    const int tw = templSize_.width;
    const int th = templSize_.height;
    const int64_t area = int64_t{tw} * th;
    const auto areaD = static_cast<double>(area);
    // The denominator sqrt(window spread / area) * sqrt(template spread / area), with one root per window.
    const double inverseSpreadScale = areaD / std::sqrt(templSpread_);
    const double boundPerEnergy =
        kRoundingFactor * kUnitRoundoff * std::log2(static_cast<double>(dftSize_.area())) * std::sqrt(areaD);
    constexpr int kStripRows = TileWork::kStripRows;
    const auto tileWidth = static_cast<size_t>(dftSize_.width);
    const TileFourier& fourier = *fourier_;
    const int y0 = tile.y;
    const int x0 = tile.x;
    const int h = tile.rows;
    const int w = tile.columns;

    double energy = 0.0;
    for (int c = 0; c < kChannels; ++c) {
        const ChannelRows<kChannels> rows(frame, y0, x0, h + th - 1, w + tw - 1, c, dftSize_.width);
        // Spectra add up: one inverse transform gives the sum of the channel correlations.
        const bool last = c + 1 == kChannels;
        fourier.correlate(h + th - 1, &ChannelRows<kChannels>::load, &rows, spectra_[c], work.summed, c > 0, last,
                          work.spectrum, work.work);
        energy += rows.energy();
    }
    const double boundScale = boundPerEnergy * std::sqrt(energy);

    work.columns.start(frame.ptr<uint8_t>(y0) + kChannels * x0, frame.step, tw, th, w + tw - 1);
    for (int r = 0; r < h; ++r) {
        if (r % kStripRows == 0) {
            fourier.inverseRows(work.summed, r, std::min(kStripRows, h - r), work.numeratorStrip, tileWidth,
                                work.work);
        }
        if (r > 0) {
            work.columns.slide(frame.ptr<uint8_t>(y0 + r - 1) + kChannels * x0,
                               frame.ptr<uint8_t>(y0 + r + th - 1) + kChannels * x0);
        }
        work.columns.rowSpreads(work.windowSpreads.data(), work.rowSquares.data());
        const WindowRow windows{work.numeratorStrip + static_cast<size_t>(r % kStripRows) * tileWidth,
                                work.windowSpreads.data(),
                                work.rowSquares.data(),
                                w,
                                areaD,
                                inverseSpreadScale,
                                boundScale,
                                sink.floor()};
        const float highest = scoreWindows(windows, work.rowScores.data(), work.rowBounds.data());
        sink.row(y0 + r, x0, work.rowScores.data(), work.rowBounds.data(), w, highest);
    }
}

// The tiles of several row ranges, taken in turn by whichever thread asks next; one sink per tile, so the threads
// share nothing they write.
template <class SinkType>
class TemplateCorrelator::TileShare {
public:
    struct Range {
        std::vector<SinkType> sinks;  // one per tile
        std::atomic<size_t> remaining{0};
        std::atomic<bool> failed{false};
    };

    template <class MakeSink>
    TileShare(const TemplateCorrelator& correlator, const cv::Mat& frame, const std::vector<RowRange>& ranges,
              const MakeSink& makeSink)
        : correlator_(correlator), frame_(frame), ranges_(std::make_unique<Range[]>(ranges.size())) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            const std::vector<Tile> tiles = correlator.tiles(frame, ranges[i].first, ranges[i].end);
            Range& range = ranges_[i];
            for (size_t t = 0; t < tiles.size(); ++t) {
                range.sinks.push_back(makeSink());
                pieces_.push_back({i, t, tiles[t]});
            }
            range.remaining = tiles.size();
        }
    }

    // Searches tiles until none is left; finished(range) runs on the thread that ends the range's last tile.
    template <class Finished>
    void work(const Finished& finished) {
        std::optional<TileWork> work;
        for (;;) {
            const size_t i = next_.fetch_add(1);
            if (i >= pieces_.size()) {
                return;
            }
            const Piece& piece = pieces_[i];
            Range& range = ranges_[piece.range];
            try {
                if (!work) {
                    work.emplace(correlator_);
                }
                correlator_.searchTile(frame_, piece.tile, *work, range.sinks[piece.index]);
            } catch (...) {
                range.failed = true;
            }
            if (range.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                finished(piece.range);
            }
        }
    }

    Range& range(size_t i) { return ranges_[i]; }
    const Range& range(size_t i) const { return ranges_[i]; }
    const TemplateCorrelator& correlator() const { return correlator_; }
    const cv::Mat& frame() const { return frame_; }

private:
    struct Piece {
        size_t range;
        size_t index;  // among the range's tiles
        Tile tile;
    };

    const TemplateCorrelator& correlator_;
    const cv::Mat& frame_;
    std::vector<Piece> pieces_;
    std::unique_ptr<Range[]> ranges_;
    std::atomic<size_t> next_{0};
};

struct TemplateCorrelator::SharedBest::State {
    State(const TemplateCorrelator& correlator, const cv::Mat& frame, const std::vector<RowRange>& ranges)
        : share(correlator, frame, ranges, [] { return BestSink(); }), best(ranges.size()) {}

    TileShare<BestSink> share;
    std::vector<Best> best;
};

TemplateCorrelator::SharedBest::SharedBest(const TemplateCorrelator& correlator, const cv::Mat& frame,
                                           const std::vector<RowRange>& ranges)
    : state_(std::make_unique<State>(correlator, frame, ranges)) {}

TemplateCorrelator::SharedBest::~SharedBest() = default;

void TemplateCorrelator::SharedBest::work() {
    state_->share.work([this](size_t i) {
        auto& range = state_->share.range(i);
        if (range.failed) {
            return;
        }
        // The range's places gathered, its best decided exactly.
        try {
            BestSink all;
            for (BestSink& sink : range.sinks) {
                all.absorb(sink);
            }
            state_->best[i] = state_->share.correlator().settle(state_->share.frame(), all);
        } catch (...) {
            range.failed = true;
        }
    });
}

const TemplateCorrelator::Best& TemplateCorrelator::SharedBest::best(size_t range) const {
    return state_->best[range];
}

bool TemplateCorrelator::SharedBest::failed(size_t range) const { return state_->share.range(range).failed; }

struct TemplateCorrelator::SharedReaching::State {
    State(const TemplateCorrelator& correlator, const cv::Mat& frame, const std::vector<RowRange>& ranges,
          double threshold)
        : share(correlator, frame, ranges, [threshold] { return ReachingSink(threshold); }), count(ranges.size()) {}

    TileShare<ReachingSink> share;
    size_t count;
};

TemplateCorrelator::SharedReaching::SharedReaching(const TemplateCorrelator& correlator, const cv::Mat& frame,
                                                   const std::vector<RowRange>& ranges, double threshold)
    : state_(std::make_unique<State>(correlator, frame, ranges, threshold)) {}

TemplateCorrelator::SharedReaching::~SharedReaching() = default;

void TemplateCorrelator::SharedReaching::work() {
    state_->share.work([](size_t) {});
}

bool TemplateCorrelator::SharedReaching::failed() const {
    for (size_t i = 0; i < state_->count; ++i) {
        if (state_->share.range(i).failed) {
            return true;
        }
    }
    return false;
}

std::vector<TemplateCorrelator::Window> TemplateCorrelator::SharedReaching::windows() {
    std::vector<Window> all;
    for (size_t i = 0; i < state_->count; ++i) {
        for (ReachingSink& sink : state_->share.range(i).sinks) {
            all.insert(all.end(), sink.windows.begin(), sink.windows.end());
            sink.windows = {};
        }
    }
    return all;
}

cv::Size correlationDftSize(cv::Size templSize, cv::Size largestPiece) {
    const int resultCols = largestPiece.width - templSize.width + 1;
    const int resultRows = largestPiece.height - templSize.height + 1;
    auto candidates = [](int smallest, int largest, bool even) {
        std::vector<int> sizes;
        for (int n = TileFourier::sizeAtLeast(smallest, even); n < largest; n = TileFourier::sizeAtLeast(n + 1, even)) {
            sizes.push_back(n);
        }
        sizes.push_back(TileFourier::sizeAtLeast(largest, even));
        return sizes;
    };
    const std::vector<int> widths =
        candidates(std::max(2 * templSize.width, 16), resultCols + templSize.width - 1, true);
    const std::vector<int> heights =
        candidates(std::max(2 * templSize.height, 16), resultRows + templSize.height - 1, false);
    cv::Size best(widths.front(), heights.front());
    double bestCost = -1.0;
    for (int dw : widths) {
        for (int dh : heights) {
            const double tiles = std::ceil(static_cast<double>(resultCols) / (dw - templSize.width + 1)) *
                                 std::ceil(static_cast<double>(resultRows) / (dh - templSize.height + 1));
            const double points = static_cast<double>(dw) * dh;
            if (points > kMaxTilePoints && !(dw == widths.front() && dh == heights.front())) {
                continue;
            }
            // Rows wider than 512 points no longer keep a strip's lanes in the first-level cache: a point of a
            // 1024-wide tile was measured about a quarter dearer.
            const double wide = dw > 512 ? 1.0 + (dw - 512) / 2048.0 : 1.0;
            const double cost = tiles * points * (std::log2(points) + 4.0) * wide;
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = {dw, dh};
            }
        }
    }
    return best;
}

}  // namespace vel::vision
