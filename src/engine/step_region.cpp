// The search region of a screen step: four plain numbers or a region expression.
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/arithmetic.h"
#include "engine/expr/values.h"
#include "engine/numbers.h"
#include "engine/player.h"
#include "foundation/text.h"

namespace vel {

namespace {

// True when the text's first byte is an opening parenthesis whose partner is the last byte. Only such a
// pair wraps the whole list; in "(a), b, c, (d)" the brackets belong to the first and last parts.
bool wrappedInOnePair(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        if (depth == 0) return i == text.size() - 1;
    }
    return false;
}

// Splits at commas outside round and square brackets. Brackets need not balance; below depth 0 a comma
// is no separator either. The last part is always added, so a trailing comma gives an empty part.
std::vector<std::string> splitTopLevel(std::string_view text) {
    std::vector<std::string> parts(1);
    int depth = 0;
    for (char c : text) {
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

}  // namespace

Rect Player::stepRegion(const RecordedEvent& step, bool& ok) {
    ok = true;
    if (step.rgnx.empty()) return Rect{step.rx, step.ry, step.rw, step.rh};

    std::string text = trimWhitespace(step.rgnx);
    if (wrappedInOnePair(text)) text = text.substr(1, text.size() - 2);
    const std::vector<std::string> parts = splitTopLevel(text);

    auto failWith = [&](const std::string& message) {
        fail(message);
        ok = false;
        return Rect{};
    };
    if (parts.size() != 4) return failWith("a region did not work out to four numbers: \"" + step.rgnx + "\"");

    auto resolver = [this](std::string_view part) { return expandVariables(part); };
    int32_t values[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        std::string error;
        std::string value = expr::evaluateValue(parts[i], resolver, &error);
        double number = 0;
        if (!error.empty() || !expr::toNumber(value, number)) {
            return failWith("a region value did not work out to a number: \"" + trimWhitespace(parts[i]) +
                            "\" gave \"" + value + "\"");
        }
        values[i] = roundToInt32(number);
    }
    if (values[2] < 1 || values[3] < 1) return failWith("a computed region has no width or height");
    return Rect{values[0], values[1], values[2], values[3]};
}

}  // namespace vel
