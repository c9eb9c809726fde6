// The cost of the expression language on the worker thread: a value loop evaluates its condition once
// per turn, so a typical condition should stay well under 5 us.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "engine/expr/arithmetic.h"
#include "engine/expr/conditions.h"
#include "engine/expr/crop_condition.h"
#include "support/map_references.h"

namespace {

// Expands ${name} from an ordered map, as the Player's resolver does (without its lock).
vel::expr::Resolver mapResolver(const std::map<std::string, std::string, std::less<>>& variables) {
    return [&variables](std::string_view text) {
        if (text.size() < 2 || text.find("${") == std::string_view::npos) {
            return std::string(text);
        }
        return vel::test::expandFromMap(text, variables);
    };
}

using Variables = std::map<std::string, std::string, std::less<>>;

// Evaluates one condition over and over with its variables.
void evaluateRepeatedly(benchmark::State& state, const Variables& variables, const std::string& condition) {
    vel::expr::Resolver resolver = mapResolver(variables);
    for (auto _ : state) {
        bool result = false;
        std::string error;
        bool ok = vel::expr::evaluateCondition(condition, resolver, result, error);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(result);
    }
}

void typicalCondition(benchmark::State& state) {
    evaluateRepeatedly(state, {{"i", "7"}, {"status", "running"}, {"count", "3"}},
                       "${i} < 10 and ${status} != \"done\"");
}
BENCHMARK(typicalCondition);

void conditionWithArithmeticAndMethod(benchmark::State& state) {
    evaluateRepeatedly(state, {{"count", "3"}, {"label", "Total: 1,250 items"}},
                       "${count} * 2 + 1 >= 7 or ${label}.to_number() > 1000");
}
BENCHMARK(conditionWithArithmeticAndMethod);

void normalizeNumber(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = vel::expr::normalizeNumber("(1,250.5 + 3) / 4");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(normalizeNumber);

void parseCropCondition(benchmark::State& state) {
    for (auto _ : state) {
        vel::CropCondition::ParseResult result = vel::CropCondition::parse("'Save' and ('OK' or 'Close')");
        benchmark::DoNotOptimize(result.ok);
    }
}
BENCHMARK(parseCropCondition);

}  // namespace
