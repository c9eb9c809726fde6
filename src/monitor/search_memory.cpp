#include "monitor/search_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vision/search_region.h"

namespace vel::monitor {

namespace {

// Scores this close count as a tie that only a whole search can settle.
constexpr double kScoreTolerance = 1e-4;

// The smallest rectangle (frame coordinates) holding every pixel of `area` that differs between two images
// of the same size; nothing when none does.
std::optional<Rect> changedBox(const Image& before, const Image& after, const Rect& area) {
    const auto width = static_cast<size_t>(after.width);
    int32_t top = -1, bottom = -1, left = area.x + area.w, right = area.x - 1;
    for (int32_t y = area.y; y < area.y + area.h; ++y) {
        const uint32_t* a = before.pixels.data() + static_cast<size_t>(y) * width;
        const uint32_t* b = after.pixels.data() + static_cast<size_t>(y) * width;
        if (std::memcmp(a + area.x, b + area.x, static_cast<size_t>(area.w) * sizeof(uint32_t)) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        int32_t x = area.x;
        while (a[x] == b[x]) ++x;
        left = std::min(left, x);
        x = area.x + area.w - 1;
        while (a[x] == b[x]) --x;
        right = std::max(right, x);
    }
    if (top < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Rect boundingBox(const Rect& a, const Rect& b) {
    const int32_t x = std::min(a.x, b.x);
    const int32_t y = std::min(a.y, b.y);
    return Rect{x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

Rect intersection(const Rect& a, const Rect& b) {
    const int32_t x = std::max(a.x, b.x);
    const int32_t y = std::max(a.y, b.y);
    return Rect{x, y, std::min(a.x + a.w, b.x + b.w) - x, std::min(a.y + a.h, b.y + b.h) - y};
}

}  // namespace

vision::Match SearchMemory::search(const MonitorRow& row, const Crop& crop, const SharedFrame& frame,
                                   const Search& search, const std::function<bool()>& keep) {
    const Image& image = frame->image;
    const Point origin{frame->screenRect.x, frame->screenRect.y};
    // The part of the frame the row's search reads, in frame coordinates.
    const Rect area = vision::clipRegionToFrame(image.width, image.height, origin, row.region)
                          .value_or(Rect{0, 0, image.width, image.height});

    std::optional<Outcome> outcome;
    const auto found = entries_.find(row.id);
    if (found != entries_.end()) {
        const Entry& entry = found->second;
        const bool sameSearch = entry.region == row.region && entry.threshold == row.threshold &&
                                entry.gray == row.gray && entry.band == row.band;
        if (sameSearch) outcome = reuse(entry, crop, *frame, area, search);
    }
    if (!outcome) outcome = Outcome{search(image, origin, row.region), std::nullopt, Rect{}};
    if (!row.id.empty() && keep())
        entries_[row.id] = Entry{&crop, row.region, row.threshold, row.gray, row.band, frame, *outcome};
    return outcome->best;
}

std::optional<SearchMemory::Outcome> SearchMemory::reuse(const Entry& entry, const Crop& crop,
                                                         const vision::CaptureFrame& frame, const Rect& area,
                                                         const Search& search) const {
    const vision::CaptureFrame& before = *entry.frame;
    if (entry.crop != &crop || !(before.screenRect == frame.screenRect) ||
        before.image->width != frame.image->width || before.image->height != frame.image->height ||
        before.image->pixels.size() != frame.image->pixels.size() ||
        frame.image->pixels.size() != static_cast<size_t>(frame.image->width) * static_cast<size_t>(frame.image->height))
        return std::nullopt;
    const std::optional<Rect> changed = changedBox(before.image, frame.image, area);
    if (!changed) return entry.outcome;

    const int32_t width = crop.image.width;
    const int32_t height = crop.image.height;
    const auto real = [](const vision::Match& match) {
        return !(match == vision::Match{}) && std::isfinite(match.score);
    };
    const auto clearOf = [&](const vision::Match& match, const Rect& box) {
        return !overlaps(Rect{match.x, match.y, width, height}, box);
    };
    // The best of the places whose crop-sized window touches `box`: none when no window fits beside it,
    // a refusal (all zero) when the search could not be made.
    const Point origin{frame.screenRect.x, frame.screenRect.y};
    const auto searchTouching = [&](const Rect& box) -> std::optional<vision::Match> {
        const Rect touched = intersection(
            Rect{box.x - (width - 1), box.y - (height - 1), box.w + 2 * (width - 1), box.h + 2 * (height - 1)}, area);
        if (touched.w < width || touched.h < height) return std::nullopt;
        return search(frame.image, origin, Rect{touched.x + origin.x, touched.y + origin.y, touched.w, touched.h});
    };
    // The better of a known place and the best near the changes; nothing when that takes a whole search.
    const auto better = [&](const vision::Match& known, const std::optional<vision::Match>& near)
        -> std::optional<vision::Match> {
        if (!near || (near->x == known.x && near->y == known.y)) return known;
        if (!real(*near) || std::abs(near->score - known.score) < kScoreTolerance) return std::nullopt;
        return near->score > known.score ? *near : known;
    };

    const Outcome& last = entry.outcome;
    if (!real(last.best)) return std::nullopt;
    if (clearOf(last.best, *changed)) {
        const std::optional<vision::Match> near = searchTouching(*changed);
        const std::optional<vision::Match> best = better(last.best, near);
        if (!best) return std::nullopt;
        // A new best near the changes: the old one is the best of the places clear of them.
        if (!(*best == last.best)) return Outcome{*best, last.best, *changed};
        const Rect dirty = boundingBox(last.dirty, *changed);
        if (last.rival && clearOf(*last.rival, dirty)) return Outcome{*best, last.rival, dirty};
        return Outcome{*best, std::nullopt, Rect{}};
    }

    // The changes took the best place: its rival, when still clear of everything changed since it was known,
    // against a search of the places all those changes touch. Past a quarter of the area a whole search is
    // as cheap.
    if (!last.rival) return std::nullopt;
    const Rect dirty = boundingBox(last.dirty, *changed);
    const bool tooLarge = static_cast<int64_t>(dirty.w) * dirty.h * 4 > static_cast<int64_t>(area.w) * area.h;
    if (!clearOf(*last.rival, dirty) || tooLarge) return std::nullopt;
    const std::optional<vision::Match> best = better(*last.rival, searchTouching(dirty));
    if (!best) return std::nullopt;
    return Outcome{*best, last.rival, dirty};
}

}  // namespace vel::monitor
