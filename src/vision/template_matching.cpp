#include "vision/template_matching.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/timing.h"
#include "vision/color_blobs.h"
#include "vision/opencv_searches.h"
#include "vision/place_ranking.h"
#include "vision/template_correlation.h"

namespace vel::vision {
namespace {

constexpr int kRowsPerBand = 64;
constexpr int kMaxBands = 4;

bool usable(const Image& image) {
    return !image.empty() &&
           image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

// The checks every search makes before it starts.
bool maySearch(const Image& frame, const Image& templ, const MatchOptions& options) {
    if (!usable(frame) || !usable(templ) || templ.width > frame.width || templ.height > frame.height) {
        return false;
    }
    if (options.running != nullptr && !options.running->load()) {
        return false;
    }
    return options.deadlineNs == nullptr || steadyNowNs() < *options.deadlineNs;
}

struct BandSlot {
    double score = 0.0;
    cv::Point location;
    bool valid = false;
    bool failed = false;
    std::optional<ExactScore> exact;  // when the correlator searched the band
};

// The body of one band thread: result rows [start, end) of the whole search. With the tiled correlator
// (`shared`, when it serves these pictures) the band threads work through the tiles of every band together,
// and the slots are filled from it once all have ended; else OpenCV's call searches the band.
void matchBand(const cv::Mat& frame, const cv::Mat& templ, TemplateCorrelator::SharedBest* shared, int start,
               int end, BandSlot* slot) {
    if (shared != nullptr) {
        shared->work();
        return;
    }
    if (start >= end) {
        return;
    }
    try {
        cv::Mat scores;
        cv::matchTemplate(frame.rowRange(start, end + templ.rows - 1), templ, scores, cv::TM_CCOEFF_NORMED);
        double best = 0.0;
        cv::Point location;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &location);
        if (std::isfinite(best)) {
            slot->score = best;
            slot->location = {location.x, location.y + start};
            slot->valid = true;
        }
    } catch (...) {  // a band that cannot be searched spoils the whole answer
        slot->failed = true;
    }
}

// Whether the tiled correlator takes these pictures (the template fits the frame). It does not lose to
// OpenCV's call even on the smallest pieces, a frame of the template's size or a search region around a
// saved place, in one channel or three (measured within a few microseconds), so no size decides.
bool correlatorServes(cv::Size frameSize, int frameType, const cv::Mat& templ) {
    return frameType == templ.type() && (frameType == CV_8UC1 || frameType == CV_8UC3) &&
           frameSize.height >= templ.rows && frameSize.width >= templ.cols;
}

// The tiled correlator planned for bands of the frame, or nothing when it does not serve these pictures.
// Only the frame's size and type count, so it may be planned while the frame is still being converted.
std::unique_ptr<TemplateCorrelator> planCorrelator(cv::Size frameSize, int frameType, const cv::Mat& templ,
                                                   int bands, bool laterSpectra = false) {
    std::unique_ptr<TemplateCorrelator> fast;
    if (correlatorServes(frameSize, frameType, templ)) {
        const int resultRows = frameSize.height - templ.rows + 1;
        // Planned for the tallest band; the bands differ by one row at most.
        const int bandRows = (resultRows + bands - 1) / bands + templ.rows - 1;
        const cv::Size dftSize = correlationDftSize(templ.size(), {frameSize.width, bandRows});
        fast = laterSpectra ? std::make_unique<TemplateCorrelator>(templ, dftSize, TemplateCorrelator::kLaterSpectra)
                            : std::make_unique<TemplateCorrelator>(templ, dftSize);
        if (!fast->usable()) {
            fast.reset();
        }
    }
    return fast;
}

// The first result row of band `band` of `bands`; the band ends where the next begins.
int bandStart(int resultRows, int bands, int band) {
    return static_cast<int>(int64_t{resultRows} * band / bands);
}

std::vector<TemplateCorrelator::RowRange> bandRanges(int resultRows, int bands) {
    std::vector<TemplateCorrelator::RowRange> ranges;
    for (int i = 0; i < bands; ++i) {
        ranges.push_back({bandStart(resultRows, bands, i), bandStart(resultRows, bands, i + 1)});
    }
    return ranges;
}

// Runs body(band, start, end) for result rows [start, end) of each band, every band on a new thread of
// its own while the calling thread waits; a band that gets no thread runs here instead.
template <typename Body>
void runBands(int resultRows, int bands, const Body& body) {
    if (bands == 1) {
        body(0, 0, resultRows);
        return;
    }
    keepOpenCvSingleThreaded();
    std::thread threads[kMaxBands];
    for (int i = 0; i < bands; ++i) {
        const int start = bandStart(resultRows, bands, i);
        const int end = bandStart(resultRows, bands, i + 1);
        try {
            threads[i] = std::thread([&body, i, start, end] { body(i, start, end); });
        } catch (const std::system_error&) {  // no thread to be had
            body(i, start, end);
        }
    }
    for (int i = 0; i < bands; ++i) {
        if (threads[i].joinable()) {
            threads[i].join();
        }
    }
}

// A search's frame conversion and its template's transforms, cut into small pieces that its band threads take
// in turn before they turn to the tiles: one round of threads per search (starting a thread costs a few tenths
// of a millisecond here), and a thread whose core is busy with another program holds up little. A full-HD
// conversion takes a millisecond or two, long beside the bands' own work. Band masks are made in one piece
// beforehand.
class SearchPreparation {
public:
    SearchPreparation(const Image& frame, const MatchOptions& options, TemplateCorrelator* correlator)
        : frame_(frame), options_(options), correlator_(correlator),
          channels_(correlator != nullptr ? correlator->channels() : 0) {
        if (options.band.enabled) {
            out = prepareForMatch(frame, options);
            rowPieces_ = 0;
        } else {
            out.create(frame.height, frame.width, options.gray ? CV_8UC1 : CV_8UC3);
            rowPieces_ = (frame.height + kRowsPerPiece - 1) / kRowsPerPiece;
        }
        pieces_ = channels_ + rowPieces_;
        left_ = pieces_;
    }

    // Takes pieces until none is left, then waits for the other threads' pieces. False when one failed: the
    // caller then makes the search's frame and spectra again with finish() once the threads are done.
    bool work() {
        for (int piece = next_++; piece < pieces_; piece = next_++) {
            try {
                if (piece < channels_) {  // the template's channels first: each is one piece, and the longest
                    correlator_->makeSpectrum(piece);
                } else {
                    const int start = (piece - channels_) * kRowsPerPiece;
                    const int end = std::min(start + kRowsPerPiece, frame_.height);
                    // Read only; OpenCV's header wants a non-const pointer.
                    const cv::Mat bgra(frame_.height, frame_.width, CV_8UC4,
                                       const_cast<uint32_t*>(frame_.pixels.data()));
                    cv::Mat rows = out.rowRange(start, end);
                    cv::cvtColor(bgra.rowRange(start, end), rows, options_.gray ? cv::COLOR_BGRA2GRAY
                                                                                : cv::COLOR_BGRA2BGR);
                }
            } catch (...) {
                failed_ = true;
            }
            if (--left_ == 0) {
                left_.notify_all();
            }
        }
        for (int left = left_.load(); left > 0; left = left_.load()) {
            left_.wait(left);
        }
        return !failed_;
    }

    bool failed() const { return failed_; }

    // The frame and spectra made on the calling thread, after a piece failed on a band thread; throws when they
    // cannot be made.
    void finish() {
        out = prepareForMatch(frame_, options_);
        for (int c = 0; c < channels_; ++c) {
            correlator_->makeSpectrum(c);
        }
        failed_ = false;
    }

    cv::Mat out;

private:
    static constexpr int kRowsPerPiece = 64;

    const Image& frame_;
    const MatchOptions& options_;
    TemplateCorrelator* correlator_;
    int channels_;
    int rowPieces_ = 0;
    int pieces_ = 0;
    std::atomic<int> next_{0};
    std::atomic<int> left_{0};
    std::atomic<bool> failed_{false};
};

// A search's band count, correlator (none when it does not serve these pictures) and preparation, whose frame
// and spectra the band threads make first.
struct PreparedSearch {
    int bands = 1;
    std::unique_ptr<TemplateCorrelator> correlator;
    std::unique_ptr<SearchPreparation> preparation;
    const cv::Mat& frame() const { return preparation->out; }
};

PreparedSearch prepareSearch(const Image& frame, const cv::Mat& preparedTempl, const MatchOptions& options) {
    PreparedSearch prepared;
    prepared.bands = bandCount(frame.height, preparedTempl.rows);
    prepared.correlator =
        planCorrelator({frame.width, frame.height}, preparedTempl.type(), preparedTempl, prepared.bands, true);
    prepared.preparation = std::make_unique<SearchPreparation>(frame, options, prepared.correlator.get());
    return prepared;
}

// Find-all with the tiled correlator: the band threads gather the places that may reach the threshold, sharing
// the tiles of all bands, and the ranking decides on exact scores.
// The places over the bands that may reach the threshold; `preparation`, when there is one, makes the frame and
// the spectra on the band threads first.
std::vector<TemplateCorrelator::Window> windowsInBands(const cv::Mat& frame, int resultRows, const TemplateCorrelator& fast,
                                                       int bands, double threshold,
                                                       SearchPreparation* preparation = nullptr) {
    TemplateCorrelator::SharedReaching shared(fast, frame, bandRanges(resultRows, bands), threshold);
    runBands(resultRows, bands, [&](int, int, int) {
        if (preparation == nullptr || preparation->work()) {
            shared.work();
        }
    });
    if (preparation != nullptr && preparation->failed()) {
        preparation->finish();
        return windowsInBands(frame, resultRows, fast, bands, threshold);
    }
    if (shared.failed()) {
        throw std::runtime_error("a band could not be searched");
    }
    return shared.windows();
}

std::vector<RankedPlace> rankedPlaces(const PreparedSearch& prepared, const cv::Mat& templ, int hw, int hh,
                                      double threshold, int maxCount) {
    const cv::Mat& frame = prepared.frame();
    const TemplateCorrelator& fast = *prepared.correlator;
    const cv::Size resultSize(frame.cols - templ.cols + 1, frame.rows - templ.rows + 1);
    std::vector<TemplateCorrelator::Window> windows =
        windowsInBands(frame, resultSize.height, fast, prepared.bands, threshold, prepared.preparation.get());
    return rankPlaces(std::move(windows), fast, frame, resultSize, hw, hh, threshold, maxCount);
}

// Find-all on OpenCV's own score map, for pictures the correlator does not take.
std::vector<RankedPlace> rankedPlacesOnMap(const cv::Mat& frame, const cv::Mat& templ, int hw, int hh,
                                           double threshold, int maxCount) {
    cv::Mat scores;
    cv::matchTemplate(frame, templ, scores, cv::TM_CCOEFF_NORMED);
    const cv::Rect whole(0, 0, scores.cols, scores.rows);
    std::vector<RankedPlace> places;
    for (int i = 0; i < maxCount; ++i) {
        double best = 0.0;
        cv::Point location;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &location);
        if (!std::isfinite(best) || best < threshold) {
            break;
        }
        places.push_back({location, best});
        // Blank out the neighbourhood so the next maximum is a different place, not the same one
        // shifted by a pixel.
        scores(cv::Rect(location.x - hw, location.y - hh, 2 * hw + 1, 2 * hh + 1) & whole).setTo(-1.0);
    }
    return places;
}

// The best place over the bands of the prepared frame, with the planned correlator (null: OpenCV's call).
// `preparation`, when there is one, makes the frame and the spectra on the band threads first.
BandResult bestInBands(const cv::Mat& frame, const cv::Mat& templ, const TemplateCorrelator* fastPtr, int bands,
                       SearchPreparation* preparation = nullptr) {
    const int resultRows = frame.rows - templ.rows + 1;
    BandSlot slots[kMaxBands];
    std::optional<TemplateCorrelator::SharedBest> shared;
    if (fastPtr != nullptr) {
        try {
            shared.emplace(*fastPtr, frame, bandRanges(resultRows, bands));
        } catch (...) {  // as a band that cannot be searched
            return {std::numeric_limits<double>::quiet_NaN(), {}};
        }
    }
    TemplateCorrelator::SharedBest* sharedPtr = shared ? &*shared : nullptr;
    runBands(resultRows, bands, [&](int band, int start, int end) {
        if (preparation == nullptr || preparation->work()) {
            matchBand(frame, templ, sharedPtr, start, end, &slots[band]);
        }
    });
    if (preparation != nullptr && preparation->failed()) {
        preparation->finish();
        return bestInBands(frame, templ, fastPtr, bands);
    }
    for (int i = 0; sharedPtr != nullptr && i < bands; ++i) {
        const TemplateCorrelator::Best& found = sharedPtr->best(static_cast<size_t>(i));
        slots[i].failed = sharedPtr->failed(static_cast<size_t>(i));
        if (!slots[i].failed && found.valid && std::isfinite(found.score)) {
            slots[i] = {found.score, found.location, true, false, found.exact};
        }
    }

    BandResult best{std::numeric_limits<double>::quiet_NaN(), {}};
    const BandSlot* bestSlot = nullptr;
    for (int i = 0; i < bands; ++i) {
        if (slots[i].failed) {
            return {std::numeric_limits<double>::quiet_NaN(), {}};
        }
        if (!slots[i].valid) {
            continue;
        }
        // Strictly greater: on equal scores the upper band keeps its place. Exact where both are.
        const bool greater = bestSlot == nullptr ||
                             (slots[i].exact && bestSlot->exact ? exactlyGreater(*slots[i].exact, *bestSlot->exact)
                                                                : slots[i].score > bestSlot->score);
        if (greater) {
            bestSlot = &slots[i];
            best = {slots[i].score, slots[i].location};
        }
    }
    return best;
}

}  // namespace

std::optional<Match> searchBestMatch(const Image& frame, const Image& templ, const MatchOptions& options) {
    if (!maySearch(frame, templ, options)) {
        return std::nullopt;
    }
    try {
        const cv::Mat preparedTempl = prepareForMatch(templ, options);
        if (isUniform(preparedTempl)) {
            return std::nullopt;
        }
        const PreparedSearch prepared = prepareSearch(frame, preparedTempl, options);
        const BandResult best = bestInBands(prepared.frame(), preparedTempl, prepared.correlator.get(),
                                            prepared.bands, prepared.preparation.get());
        if (!std::isfinite(best.score)) {
            return std::nullopt;
        }
        Match match;
        match.x = best.location.x;
        match.y = best.location.y;
        match.cx = match.x + templ.width / 2;
        match.cy = match.y + templ.height / 2;
        match.score = best.score;
        match.found = best.score >= options.threshold;
        return match;
    } catch (...) {  // OpenCV reports errors as exceptions; the matcher's answer is a refusal
        return std::nullopt;
    }
}

std::vector<Match> searchAllMatches(const Image& frame, const Image& templ, const MatchOptions& options,
                                    int maxCount) {
    if (maxCount < 1 || !maySearch(frame, templ, options)) {
        return {};
    }
    std::vector<Match> matches;
    try {
        const cv::Mat preparedTempl = prepareForMatch(templ, options);
        if (isUniform(preparedTempl)) {
            return {};
        }
        const PreparedSearch prepared = prepareSearch(frame, preparedTempl, options);
        const int hw = std::max(1, templ.width / 2);
        const int hh = std::max(1, templ.height / 2);
        // The ranking works on the bands' gathered places, so the score map is never whole in memory and
        // the bands may run on threads of their own, as the best-place search does.
        std::vector<RankedPlace> places;
        if (prepared.correlator) {
            places = rankedPlaces(prepared, preparedTempl, hw, hh, options.threshold, maxCount);
        } else {
            SearchPreparation& preparation = *prepared.preparation;
            runBands(frame.height, prepared.bands, [&](int, int, int) { preparation.work(); });
            if (preparation.failed()) {
                preparation.finish();
            }
            places = rankedPlacesOnMap(prepared.frame(), preparedTempl, hw, hh, options.threshold, maxCount);
        }
        for (const RankedPlace& place : places) {
            Match match;
            match.x = place.location.x;
            match.y = place.location.y;
            match.cx = match.x + templ.width / 2;
            match.cy = match.y + templ.height / 2;
            match.score = place.score;
            match.found = true;
            matches.push_back(match);
        }
    } catch (...) {
        return {};
    }
    return matches;
}

cv::Mat prepareForMatch(const Image& image, const MatchOptions& options) {
    if (options.band.enabled) {
        BandMask mask = hsvMask(image, options.band);
        return cv::Mat(mask.height, mask.width, CV_8UC1, mask.bytes.data()).clone();
    }
    // Read only; OpenCV's header wants a non-const pointer.
    const cv::Mat bgra(image.height, image.width, CV_8UC4, const_cast<uint32_t*>(image.pixels.data()));
    cv::Mat out;
    cv::cvtColor(bgra, out, options.gray ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGRA2BGR);
    return out;
}

// Decided on the bytes themselves: a standard deviation computed in floating point comes out a few
// millionths above 0 for some flat templates (a 44x34 white crop is one), and a template let through
// that way scores rounding noise pushed to +-1, a "find" anywhere.
bool isUniform(const cv::Mat& preparedTemplate) {
    CV_Assert(preparedTemplate.depth() == CV_8U);
    const size_t pixelBytes = preparedTemplate.elemSize();
    const uint8_t* first = preparedTemplate.ptr<uint8_t>(0);
    for (int y = 0; y < preparedTemplate.rows; ++y) {
        const uint8_t* row = preparedTemplate.ptr<uint8_t>(y);
        for (int x = 0; x < preparedTemplate.cols; ++x) {
            if (std::memcmp(row + pixelBytes * static_cast<size_t>(x), first, pixelBytes) != 0) {
                return false;
            }
        }
    }
    return true;
}

int bandCount(int frameRows, int templateRows) {
    const int resultRows = frameRows - templateRows + 1;
    const int bands = std::min(resultRows / kRowsPerBand, kMaxBands);
    return bands < 2 ? 1 : bands;
}

BandResult matchTemplateBands(const cv::Mat& frame, const cv::Mat& templ) {
    const int bands = bandCount(frame.rows, templ.rows);
    std::unique_ptr<TemplateCorrelator> fast;
    try {
        fast = planCorrelator(frame.size(), frame.type(), templ, bands);
    } catch (...) {  // as a band that cannot be searched
        return {std::numeric_limits<double>::quiet_NaN(), {}};
    }
    return bestInBands(frame, templ, fast.get(), bands);
}

}  // namespace vel::vision
