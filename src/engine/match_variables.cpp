// The variable families that screen searches leave behind (V, V.x, V.top_left.y, V.1.center.x, ...).
#include <string>

#include "engine/numbers.h"
#include "engine/player.h"

namespace vel {

namespace {

// Writes the fourteen members of V's family in their fixed order; empty values when nothing was found.
void writeFamily(VariableMap& variables, const std::string& name, const Rect* rect, Point centre) {
    auto put = [&](const char* member, int32_t value) {
        variables[name + member] = rect != nullptr ? decimalText(value) : std::string();
    };
    const int32_t x = rect != nullptr ? rect->x : 0;
    const int32_t y = rect != nullptr ? rect->y : 0;
    const int32_t w = rect != nullptr ? rect->w : 0;
    const int32_t h = rect != nullptr ? rect->h : 0;
    put(".x", centre.x);
    put(".y", centre.y);
    put(".w", w);
    put(".h", h);
    put(".center.x", centre.x);
    put(".center.y", centre.y);
    put(".top_left.x", x);
    put(".top_left.y", y);
    put(".top_right.x", x + w);
    put(".top_right.y", y);
    put(".bottom_left.x", x);
    put(".bottom_left.y", y + h);
    put(".bottom_right.x", x + w);
    put(".bottom_right.y", y + h);
}

Point centreOf(const Rect& rect) { return Point{rect.x + rect.w / 2, rect.y + rect.h / 2}; }

// V.<digit>...: the per-hit members of an earlier search. V.total survives; V.2nd.x does not.
bool isPerHitName(const std::string& candidate, const std::string& name) {
    return candidate.size() > name.size() + 1 && candidate.compare(0, name.size(), name) == 0 &&
           candidate[name.size()] == '.' && candidate[name.size() + 1] >= '0' && candidate[name.size() + 1] <= '9';
}

}  // namespace

void Player::storeMatch(const std::string& name, const std::string& value, bool found, Rect rect) {
    if (name.empty()) return;
    std::lock_guard lock(variablesMutex_);
    variables_[name] = value;
    writeFamily(variables_, name, found ? &rect : nullptr, centreOf(rect));
}

void Player::storeMatches(const std::string& name, const std::vector<Rect>& rects, const std::vector<Point>& centres) {
    if (name.empty()) return;
    std::lock_guard lock(variablesMutex_);
    // Per-hit names sort right after "V." followed by a digit, so they form one run in the ordered map.
    for (auto it = variables_.lower_bound(name + ".0"); it != variables_.end() && isPerHitName(it->first, name);) {
        it = variables_.erase(it);
    }
    variables_[name] = decimalText(static_cast<int64_t>(rects.size()));
    if (rects.empty()) {
        writeFamily(variables_, name, nullptr, Point{});
    } else {
        Point centre = centres.empty() ? centreOf(rects.front()) : centres.front();
        writeFamily(variables_, name, &rects.front(), centre);
    }
    for (size_t n = 0; n < rects.size(); ++n) {
        const Rect& rect = rects[n];
        const Point centre = n < centres.size() ? centres[n] : centreOf(rect);
        const std::string prefix = name + "." + decimalText(static_cast<int64_t>(n + 1));
        variables_[prefix + ".x"] = decimalText(centre.x);
        variables_[prefix + ".y"] = decimalText(centre.y);
        variables_[prefix + ".w"] = decimalText(rect.w);
        variables_[prefix + ".h"] = decimalText(rect.h);
        variables_[prefix + ".center.x"] = decimalText(centre.x);
        variables_[prefix + ".center.y"] = decimalText(centre.y);
    }
}

}  // namespace vel
