#include "foundation/random.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace vel {
namespace {

struct ThreadGenerator {
    std::mt19937 engine;
    bool seeded = false;
};

thread_local ThreadGenerator threadGenerator;

// A 53-bit fraction in [0, 1) built exactly from two 32-bit draws; unlike a rounded canonical double it can
// never come out as 1.0.
double fraction53(std::mt19937& engine) {
    const std::uint64_t high = engine() >> 5;  // 27 bits
    const std::uint64_t low = engine() >> 6;   // 26 bits
    return static_cast<double>((high << 26) | low) * 0x1.0p-53;
}

std::uint32_t seedWord() {
    try {
        std::random_device device;
        return device();
    } catch (...) {
        // No entropy source: the clock still gives each thread a different sequence.
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) ^ (thread * 0x9E3779B97F4A7C15ULL));
    }
}

}  // namespace

double randomUniform(double a, double b) {
    if (!(a < b)) return a;
    ThreadGenerator& gen = threadGenerator;
    if (!gen.seeded) {
        gen.engine.seed(seedWord());
        gen.seeded = true;
    }
    const double f = fraction53(gen.engine);
    double value = a + f * (b - a);
    // b - a can overflow to infinity for very wide ranges; mixing the bounds separately stays finite.
    if (!std::isfinite(value)) value = a * (1.0 - f) + b * f;
    // Rounding can land exactly on b for some bounds; the range is half-open.
    if (value >= b) value = std::nextafter(b, a);
    if (value < a) value = a;
    return value;
}

}  // namespace vel
