#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "macro/crop_library.h"
#include "macro/macro_document.h"
#include "vision/screen_capture.h"
#include "vision/template_matching.h"

namespace vel::monitor {

// The last search of each image row. A search over a whole full-HD screen costs a core about a tenth of a
// second, while the screen a monitor watches mostly stands still or changes in a small part (a clock, a
// blinking cursor). The score of a place depends only on the pixels under the crop there, so a row searched
// again with the same crop and options
// - gets its last result back when none of the pixels it reads changed;
// - else searches only the places that the changes touch and compares the best of them with the best place
//   known to lie clear of the changes: its last best place, or, when a change took that one, the best place
//   outside everything that changed since it was last known (a blinking cursor that once won keeps its
//   rival);
// - else, or when the two scores are too close to call across searches of different sizes, which round
//   differently, searches everything again.
// Image thread only.
class SearchMemory {
public:
    using SharedFrame = std::shared_ptr<const vision::CaptureFrame>;
    // vision::findImageInRegion with the row's options bound.
    using Search = std::function<vision::Match(const Image& frame, Point origin, const Rect& region)>;

    // The row's search in `frame`, through `search`, reusing what its last search found where it can. The
    // result is remembered unless `keep` says otherwise (a search cut short by a stop).
    vision::Match search(const MonitorRow& row, const Crop& crop, const SharedFrame& frame, const Search& search,
                         const std::function<bool()>& keep);
    void clear() { entries_.clear(); }

private:
    // What a search found: the best place, and the best place among those clear of `dirty` (frame
    // coordinates), when known.
    struct Outcome {
        vision::Match best;
        std::optional<vision::Match> rival;
        Rect dirty;
    };
    struct Entry {
        const Crop* crop = nullptr;
        Rect region;
        double threshold = 0;
        bool gray = false;
        HsvBand band;
        SharedFrame frame;
        Outcome outcome;
    };
    std::optional<Outcome> reuse(const Entry& entry, const Crop& crop, const vision::CaptureFrame& frame,
                                 const Rect& area, const Search& search) const;

    std::map<std::string, Entry> entries_;  // by row id
};

}  // namespace vel::monitor
