// Run variables, ${name} expansion, the setvar step and the points of steps.
#include <cmath>
#include <string_view>

#include "engine/expr/arithmetic.h"
#include "engine/expr/values.h"
#include "engine/numbers.h"
#include "engine/player.h"
#include "engine/variable_steps.h"
#include "foundation/logger.h"

namespace vel {

namespace {

// Bounds how deeply references can nest. Each extra pass resolves one more level, and whatever is
// still open after the last pass stays in the text as written.
constexpr int kMaxExpansionPasses = 3;

// One pass of ${name} replacement. A reference whose name itself holds "${" is kept open ("${" is copied)
// and its inner references are replaced now; `again` asks for the pass that then resolves the outer one.
std::string expandOnce(const std::string& text, const VariableMap& variables, bool& again) {
    // Reading positions move only through `text`, so an inserted value is not scanned again in the
    // same pass and a variable that mentions itself cannot loop here. With i = 1, "${a${i}}" comes
    // out as "${a1}" and sets `again`; the next pass looks up a1.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t open = text.find("${", pos);
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        out.append(text, pos, open - pos);

        size_t match = std::string::npos;
        int depth = 0;
        for (size_t i = open; i < text.size();) {
            if (text.compare(i, 2, "${") == 0) {
                ++depth;
                i += 2;
                continue;
            }
            if (text[i] == '}') {
                if (depth == 1) {
                    match = i;
                    break;
                }
                --depth;
            }
            ++i;
        }
        // An unclosed reference ends the pass: everything from its "${" on is copied unchanged,
        // including complete references inside it, as in "${a ${b}".
        if (match == std::string::npos) {
            out.append(text, open, std::string::npos);
            return out;
        }

        const std::string_view name(text.data() + open + 2, match - open - 2);
        if (name.find("${") != std::string_view::npos) {
            out += "${";
            again = true;
            pos = open + 2;
            continue;
        }
        auto found = variables.find(name);
        if (found != variables.end()) {
            out += found->second;
        } else {
            // An unknown name keeps its whole "${...}" text and asks for no further pass.
            out.append(text, open, match + 1 - open);
        }
        pos = match + 1;
    }
}

// Evaluates the step's text, with references expanded through the player, and stores the
// normalized result. On an error the variable keeps its earlier value and the false return ends
// the run.
bool setVarStep(Player& player, RunState&, const RecordedEvent& step) {
    std::string error;
    auto resolver = [&player](std::string_view text) { return player.expandVariables(text); };
    std::string value = expr::evaluateValue(step.text, resolver, &error);
    if (!error.empty()) {
        player.storeError("set " + step.var + ": " + error);
        log(LogLevel::Warn, "Setting a variable failed: " + step.var + ": " + error);
        return false;
    }
    player.setVariable(step.var, expr::normalizeNumber(value));
    return true;
}

}  // namespace

std::string Player::expandVariables(std::string_view text) const {
    if (text.size() < 2 || text.find("${") == std::string_view::npos) return std::string(text);
    // One lock spans all passes, so a nested name and the value it leads to come from the same
    // state of the variables.
    std::lock_guard lock(variablesMutex_);
    std::string current(text);
    for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
        bool again = false;
        current = expandOnce(current, variables_, again);
        if (!again) break;
    }
    return current;
}

void Player::setVariable(const std::string& name, const std::string& value) {
    std::lock_guard lock(variablesMutex_);
    variables_[name] = value;
}

// Returns a copy made under the lock; nullopt means the variable was never set, which differs from
// one set to an empty text.
std::optional<std::string> Player::variable(const std::string& name) const {
    std::lock_guard lock(variablesMutex_);
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
}

VariableMap Player::variables() const {
    std::lock_guard lock(variablesMutex_);
    return variables_;
}

// An empty expression means the recorded number applies. `ok` is only ever cleared here, so the
// caller must set it to true first.
int32_t Player::coordinate(const std::string& expression, int32_t number, bool& ok) {
    if (expression.empty()) return number;
    std::string error;
    auto resolver = [this](std::string_view text) { return expandVariables(text); };
    std::string value = expr::evaluateValue(expression, resolver, &error);
    double result = 0;
    if (error.empty() && expr::toNumber(value, result)) return roundToInt32(result);
    fail("a coordinate did not work out to a number: \"" + expression + "\" gave \"" + value + "\"");
    ok = false;
    return 0;
}

Point Player::stepPoint(const RecordedEvent& step, bool& ok) {
    ok = true;
    Point point{step.x, step.y};
    point.x = coordinate(step.xe, step.x, ok);
    // Skipped once x has failed, so the error reported for x is not followed by one for y. The
    // point is usable only when `ok` is still true.
    if (ok) point.y = coordinate(step.ye, step.y, ok);
    return point;
}

void addVariableExecutors(ExecutorTable& table) { table.set(EventType::SetVar, setVarStep); }

}  // namespace vel
