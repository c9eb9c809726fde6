#include "vision/tile_fourier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vision/vector_width.h"

namespace vel::vision {
namespace {

struct Tile {
    int width;
    const std::vector<float>* values;
};

void rowsOf(const void* context, int row, float* out) {
    const auto& tile = *static_cast<const Tile*>(context);
    for (int x = 0; x < tile.width; ++x) {
        out[x] = (*tile.values)[static_cast<size_t>(row) * tile.width + x];
    }
}

// What a correlation asks of its caller: scratch for a frame tile's spectrum, the other tile's spectrum, the sum,
// and the work buffer.
struct Buffers {
    explicit Buffers(const TileFourier& fourier)
        : scratch(fourier.spectrumFloats()),
          other(fourier.spectrumFloats()),
          sum(fourier.spectrumFloats()),
          work(fourier.workFloats()) {}
    std::vector<float> scratch;
    std::vector<float> other;
    std::vector<float> sum;
    std::vector<float> work;
};

// Runs the body once on the wide path (where the processor has it) and once on the plain one.
template <typename Body>
void onBothPaths(const Body& body) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide path" : "plain path");
        setWideVectorsAllowed(wide);
        body();
    }
    setWideVectorsAllowed(true);
}

TEST(TileFourier, SizesAreEvenWidthsAndSmoothHeights) {
    EXPECT_TRUE(TileFourier::supports(512, 300));
    EXPECT_TRUE(TileFourier::supports(2, 2));
    EXPECT_FALSE(TileFourier::supports(31, 5));   // odd width
    EXPECT_FALSE(TileFourier::supports(14, 8));   // half the width is 7
    EXPECT_FALSE(TileFourier::supports(16, 33));  // 11 in the height
    EXPECT_FALSE(TileFourier::supports(16, 1));
    const int cases[][3] = {{31, 1, 32}, {13, 1, 16}, {1, 1, 2}, {600, 1, 600}, {7, 0, 8}, {1, 0, 2}, {33, 0, 36}};
    for (const auto& c : cases) {
        EXPECT_EQ(TileFourier::sizeAtLeast(c[0], c[1] != 0), c[2]) << c[0];
    }
}

// A tile correlated with a small template's spectrum (forward transform, product with its conjugate, inverse) gives the
// circular cross-correlation, width * height times, for every mix of the radices 2, 3, 4 and 5, strips of eight rows
// cut short, rows of one complex point and partial last groups of points.
TEST(TileFourier, ProductOfSpectraIsTheCorrelation) {
    const int sizes[][2] = {{2, 2},   {4, 3},    {6, 5},   {16, 8}, {30, 15},   {64, 27},
                            {10, 25}, {250, 18}, {200, 2}, {2, 50}, {512, 300}, {1000, 64}};
    onBothPaths([&] {
        std::mt19937 random(5);
        for (const auto& size : sizes) {
            const int w = size[0];
            const int h = size[1];
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const TileFourier fourier(w, h);
            const int tw = std::min(w, 5);
            const int th = std::min(h, 4);
            const int filledRows = h - th / 2;  // the rows below are zero
            std::vector<float> frame(static_cast<size_t>(w) * h, 0.0f);
            std::vector<float> templ(static_cast<size_t>(w) * h, 0.0f);
            for (int y = 0; y < filledRows; ++y) {
                for (int x = 0; x < w; ++x) {
                    frame[static_cast<size_t>(y) * w + x] = static_cast<float>(static_cast<int>(random() % 256) - 128);
                }
            }
            for (int y = 0; y < th; ++y) {
                for (int x = 0; x < tw; ++x) {
                    templ[static_cast<size_t>(y) * w + x] = static_cast<float>(static_cast<int>(random() % 61) - 30);
                }
            }
            Buffers b(fourier);
            const Tile frameTile{w, &frame};
            const Tile templTile{w, &templ};
            fourier.forward(th, rowsOf, &templTile, b.other.data(), b.work.data());
            const int rows = h - th + 1;
            fourier.correlate(filledRows, rowsOf, &frameTile, b.other.data(), b.sum.data(), false, true,
                              b.scratch.data(), b.work.data());
            // Asked in strips of up to eight rows, the way the search asks, one row more than a whole strip.
            std::vector<float> out(static_cast<size_t>(w) * h, -1e9f);
            for (int first = 0; first < rows; first += 9) {
                fourier.inverseRows(b.sum.data(), first, std::min(9, rows - first), out.data() + first * w,
                                    static_cast<size_t>(w), b.work.data());
            }

            double worst = 0.0;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < w; ++x) {
                    double expected = 0.0;
                    for (int j = 0; j < th; ++j) {
                        for (int i = 0; i < tw; ++i) {
                            expected += static_cast<double>(frame[static_cast<size_t>((y + j) % h) * w + (x + i) % w]) *
                                        templ[static_cast<size_t>(j) * w + i];
                        }
                    }
                    expected *= static_cast<double>(w) * h;
                    worst = std::max(worst, std::fabs(out[static_cast<size_t>(y) * w + x] - expected));
                }
            }
            // Float transforms: a few units in the last place of the largest values.
            const double scale = 128.0 * 30.0 * tw * th * static_cast<double>(w) * h;
            EXPECT_LT(worst, scale * 2e-6);
            EXPECT_EQ(out[static_cast<size_t>(rows) * w], -1e9f) << "rows past those asked are left alone";
        }
    });
}

// Spectra add: the product of two tiles' spectra added to a third tile's gives the sum of the correlations.
TEST(TileFourier, ProductsAccumulate) {
    onBothPaths([] {
        const int w = 24;
        const int h = 20;
        const TileFourier fourier(w, h);
        std::vector<float> one(static_cast<size_t>(w) * h, 0.0f);
        std::vector<float> two(static_cast<size_t>(w) * h, 0.0f);
        std::vector<float> impulse(static_cast<size_t>(w) * h, 0.0f);
        one[3 * w + 4] = 2.0f;
        two[5 * w + 6] = 3.0f;
        impulse[0] = 1.0f;
        Buffers b(fourier);
        const Tile t1{w, &one};
        const Tile t2{w, &two};
        const Tile ti{w, &impulse};
        fourier.forward(h, rowsOf, &ti, b.other.data(), b.work.data());
        fourier.correlate(h, rowsOf, &t1, b.other.data(), b.sum.data(), false, false, b.scratch.data(), b.work.data());
        fourier.correlate(h, rowsOf, &t2, b.other.data(), b.sum.data(), true, true, b.scratch.data(), b.work.data());
        std::vector<float> out(static_cast<size_t>(w) * h);
        fourier.inverseRows(b.sum.data(), 0, h, out.data(), static_cast<size_t>(w), b.work.data());
        for (int i = 0; i < w * h; ++i) {
            const float expected = i == 3 * w + 4 ? 2.0f : (i == 5 * w + 6 ? 3.0f : 0.0f);
            EXPECT_NEAR(out[static_cast<size_t>(i)] / (w * h), expected, 1e-5) << i;
        }
    });
}

}  // namespace
}  // namespace vel::vision
