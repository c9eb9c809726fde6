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
    auto rowOrder = [](const Window& a, const Window& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    // Windows without spread score exactly 0 and need no second look; a flat screen is made of them, so
    // they wait apart, in row order, and only the first one not yet taken competes.
    std::vector<Window> zeros;
    std::erase_if(windows, [&zeros](const Window& w) {
        if (w.bound != 0.0f) {
            return false;
        }
        zeros.push_back(w);
        return true;
    });
    std::sort(zeros.begin(), zeros.end(), rowOrder);
    // Highest possible score first: the candidates for the best remaining place are then a prefix.
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.upper() > b.upper(); });
    std::vector<uint8_t> taken(static_cast<size_t>(resultSize.area()), 0);
    auto isTaken = [&](const Window& w) {
        return taken[static_cast<size_t>(w.y) * static_cast<size_t>(resultSize.width) + static_cast<size_t>(w.x)] != 0;
    };
    std::vector<std::optional<ExactScore>> exact(windows.size());
    std::vector<RankedPlace> places;
    size_t front = 0;
    size_t zeroFront = 0;
    size_t budget = scorer.exact().rescoreBudget();
    std::vector<size_t> candidates;
    while (static_cast<int>(places.size()) < maxCount) {
        while (front < windows.size() && isTaken(windows[front])) {
            ++front;
        }
        while (zeroFront < zeros.size() && isTaken(zeros[zeroFront])) {
            ++zeroFront;
        }
        // Every place left that may be the best: walk down the upper bounds until one falls below the
        // highest lower bound met so far.
        double lowest = zeroFront < zeros.size() ? 0.0 : -std::numeric_limits<double>::infinity();
        candidates.clear();
        for (size_t i = front; i < windows.size() && windows[i].upper() >= lowest; ++i) {
            if (!isTaken(windows[i])) {
                lowest = std::max(lowest, windows[i].lower());
                candidates.push_back(i);
            }
        }
        // Then in row order, so that of equal exact scores the first is kept; past the budget only a
        // place whose float score lies above the best's is scored again.
        std::sort(candidates.begin(), candidates.end(),
                  [&](size_t a, size_t b) { return rowOrder(windows[a], windows[b]); });
        std::optional<Window> best;
        ExactScore bestScore;
        double bestValue = 0.0;
        // The first zero left competes in its row-order place.
        const Window* zero = zeroFront < zeros.size() ? &zeros[zeroFront] : nullptr;
        auto consider = [&](const Window& w, const ExactScore& score) {
            if (!best || exactlyGreater(score, bestScore)) {
                best = w;
                bestScore = score;
                bestValue = scorer.exact().value(score);
            }
        };
        for (const size_t i : candidates) {
            const Window& w = windows[i];
            if (zero != nullptr && rowOrder(*zero, w)) {
                consider(*zero, ExactScore{});
                zero = nullptr;
            }
            if (best && w.upper() < bestValue - 1e-9) {  // the value may be off in its last bits
                continue;
            }
            if (!exact[i]) {
                if (budget == 0 && best && w.score <= bestValue) {
                    continue;
                }
                budget -= budget > 0 ? 1 : 0;
                exact[i] = scorer.exact().at(frame, {w.x, w.y});
            }
            consider(w, *exact[i]);
        }
        if (zero != nullptr) {
            consider(*zero, ExactScore{});
        }
        if (!best || bestValue < threshold) {
            break;
        }
        const Window chosen = *best;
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
