#include "vision/place_ranking.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace vel::vision {

std::vector<RankedPlace> rankPlaces(std::vector<TemplateCorrelator::Window> windows, const TemplateCorrelator& scorer,
                                    const cv::Mat& frame, cv::Size resultSize, int hw, int hh, double threshold,
                                    int maxCount) {
    using Window = TemplateCorrelator::Window;
    // Highest possible score first: the candidates for the best remaining place are then a prefix.
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.upper() > b.upper(); });
    std::vector<uint8_t> taken(static_cast<size_t>(resultSize.area()), 0);
    auto isTaken = [&](const Window& w) {
        return taken[static_cast<size_t>(w.y) * static_cast<size_t>(resultSize.width) + static_cast<size_t>(w.x)] != 0;
    };
    std::vector<std::optional<ExactScore>> exact(windows.size());
    std::vector<RankedPlace> places;
    size_t front = 0;
    size_t budget = scorer.exact().rescoreBudget();
    std::vector<size_t> candidates;
    while (static_cast<int>(places.size()) < maxCount) {
        while (front < windows.size() && isTaken(windows[front])) {
            ++front;
        }
        // Every place left that may be the best: walk down the upper bounds until one falls below the
        // highest lower bound met so far.
        double lowest = -std::numeric_limits<double>::infinity();
        candidates.clear();
        for (size_t i = front; i < windows.size() && windows[i].upper() >= lowest; ++i) {
            if (!isTaken(windows[i])) {
                lowest = std::max(lowest, windows[i].lower());
                candidates.push_back(i);
            }
        }
        // Then in row order, so that of equal exact scores the first is kept; past the budget only a
        // place whose float score lies above the best's is scored again.
        std::sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
            return windows[a].y != windows[b].y ? windows[a].y < windows[b].y : windows[a].x < windows[b].x;
        });
        size_t best = windows.size();
        double bestValue = 0.0;
        for (const size_t i : candidates) {
            const Window& w = windows[i];
            if (best != windows.size() && w.upper() < bestValue - 1e-9) {  // the value may be off in its last bits
                continue;
            }
            if (!exact[i]) {
                if (budget == 0 && best != windows.size() && w.score <= bestValue) {
                    continue;
                }
                budget -= budget > 0 ? 1 : 0;
                // A bound of 0 is a window without spread: exactly 0 already.
                exact[i] = w.bound == 0.0f ? ExactScore{} : scorer.exact().at(frame, {w.x, w.y});
            }
            if (best == windows.size() || exactlyGreater(*exact[i], *exact[best])) {
                best = i;
                bestValue = scorer.exact().value(*exact[i]);
            }
        }
        if (best == windows.size() || bestValue < threshold) {
            break;
        }
        const Window& chosen = windows[best];
        places.push_back({{chosen.x, chosen.y}, bestValue});
        const int left = std::max(0, chosen.x - hw);
        const int right = std::min(resultSize.width - 1, chosen.x + hw);
        for (int y = std::max(0, chosen.y - hh); y <= std::min(resultSize.height - 1, chosen.y + hh); ++y) {
            std::fill_n(taken.begin() + static_cast<ptrdiff_t>(y) * resultSize.width + left, right - left + 1,
                        uint8_t{1});
        }
    }
    return places;
}

}  // namespace vel::vision
