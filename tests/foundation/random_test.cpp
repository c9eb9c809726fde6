#include "foundation/random.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

namespace vel {
namespace {

TEST(RandomUniform, EmptyOrInvertedRangesGiveTheLowerBound) {
    EXPECT_EQ(randomUniform(5, 5), 5);
    EXPECT_EQ(randomUniform(7, 3), 7);
    EXPECT_EQ(randomUniform(-0.5, -2), -0.5);
    EXPECT_TRUE(std::isnan(randomUniform(NAN, 1)));
    EXPECT_EQ(randomUniform(1, NAN), 1);
}

TEST(RandomUniform, StaysInsideTheHalfOpenRange) {
    double sum = 0;
    constexpr int kDraws = 200'000;
    for (int i = 0; i < kDraws; ++i) {
        const double v = randomUniform(0, 1);
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        sum += v;
    }
    EXPECT_NEAR(sum / kDraws, 0.5, 0.01);

    // A range one step wide holds only its lower bound: rounding a + f * (b - a) up to b must not leak out.
    const double a = 1.0;
    const double b = std::nextafter(1.0, 2.0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(randomUniform(a, b), a);

    // The widest finite range overflows b - a; the draw must stay finite and inside.
    for (int i = 0; i < 1000; ++i) {
        const double v = randomUniform(-DBL_MAX, DBL_MAX);
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LT(v, DBL_MAX);
    }
}

TEST(RandomUniform, EachThreadHasItsOwnSequence) {
    auto draws = [] {
        std::vector<double> values;
        for (int i = 0; i < 8; ++i) values.push_back(randomUniform(0, 1));
        return values;
    };
    std::vector<double> first;
    std::vector<double> second;
    std::thread a([&] { first = draws(); });
    std::thread b([&] { second = draws(); });
    a.join();
    b.join();
    EXPECT_NE(first, second);
    EXPECT_NE(first, draws());
}

}  // namespace
}  // namespace vel
