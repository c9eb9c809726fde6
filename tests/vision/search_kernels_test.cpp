// The wide (AVX2) paths of the search kernels give the very numbers of their plain paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vision/centred_rows.h"
#include "vision/vector_width.h"
#include "vision/window_scores.h"
#include "vision/window_spreads.h"

namespace vel::vision {
namespace {

template <typename Result, typename Body>
void expectBothPathsEqual(const Body& body) {
    setWideVectorsAllowed(true);
    const Result wide = body();
    setWideVectorsAllowed(false);
    const Result plain = body();
    setWideVectorsAllowed(true);
    EXPECT_EQ(wide, plain);
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Counts around the groups of eight and the three-byte reads' end, offsets at both ends of the byte range.
TEST(SearchKernels, CentredRowsMatchOnEveryChannelAndLength) {
    const std::vector<uint8_t> bytes = randomBytes(3 * 3000, 3);
    struct Out {
        std::vector<float> values;
        int64_t energy;
        bool operator==(const Out&) const = default;
    };
    for (const int channels : {1, 3}) {
        for (int channel = 0; channel < channels; ++channel) {
            for (const int count : {1, 7, 8, 9, 10, 11, 16, 17, 511, 2048, 2049, 3000}) {
                for (const int32_t offset : {0, 127, 255}) {
                    SCOPED_TRACE(testing::Message() << channels << " channels, channel " << channel << ", " << count
                                                    << " pixels, offset " << offset);
                    expectBothPathsEqual<Out>([&] {
                        Out out{std::vector<float>(static_cast<size_t>(count)), 0};
                        out.energy = centredRow(bytes.data(), channels, channel, count, offset, out.values.data());
                        return out;
                    });
                }
            }
        }
    }
    // And the plain path is right: one pixel by hand.
    float value = 0.0f;
    const uint8_t pixel[3] = {10, 200, 30};
    EXPECT_EQ(centredRow(pixel, 3, 1, 1, 50, &value), 150 * 150);
    EXPECT_EQ(value, 150.0f);
}

// Column sums slid down a frame, then each row's window spreads, against sums taken window by window, in one and
// three channels: window widths with and without a remainder of four; rows around the groups of eight pixels
// (the three-byte reads of the last eight run past the row) with templates narrower than eight or as wide as the
// row; bright frames whose window totals of squares come close to 2^31 on either side of each edge: with three
// channels a template of 11000 pixels keeps all their squares in one 32-bit total, 11200 needs them per channel,
// 32942 still fits per channel and 33488 takes the 64-bit path (32942 and 33488 also for one channel). Some rows
// are slid past without their spreads.
TEST(SearchKernels, SpreadsMatchWindowByWindow) {
    struct Case {
        int columns;
        int rows;
        int templWidth;
        int templHeight;
        bool bright;  // bytes from 252 to 255
    };
    const Case cases[] = {{203, 80, 1, 1, false},    {203, 80, 5, 1, false},      {203, 80, 32, 7, false},
                          {203, 80, 1, 30, false},   {203, 80, 150, 75, false},   {9, 12, 9, 3, false},
                          {16, 12, 8, 2, false},     {17, 12, 10, 4, false},      {24, 12, 3, 3, false},
                          {25, 12, 24, 2, false},    {31, 12, 12, 5, false},      {40, 12, 17, 6, false},
                          {120, 103, 110, 100, true}, {120, 103, 112, 100, true}, {190, 184, 181, 182, true},
                          {190, 184, 184, 182, true}};
    for (const int channels : {1, 3}) {
        // One object for every case, as a search thread keeps one for all its tiles; here even for other templates.
        ColumnSums sums(channels, 203);
        for (const Case& test : cases) {
            const int columns = test.columns;
            const int templWidth = test.templWidth;
            const int templHeight = test.templHeight;
            SCOPED_TRACE(testing::Message() << channels << " channels, " << columns << " columns, template "
                                            << templWidth << "x" << templHeight);
            std::vector<uint8_t> frame = randomBytes(static_cast<size_t>(channels) * columns * test.rows, 11);
            if (test.bright) {
                for (uint8_t& b : frame) {
                    b |= 0xFC;
                }
            }
            const size_t width = static_cast<size_t>(channels) * columns;
            const int windows = columns - templWidth + 1;
            const int64_t area = int64_t{templWidth} * templHeight;
            auto skipped = [](int top) { return top % 5 == 4; };
            // Per row of windows their spreads, then their sums of squares.
            using Spreads = std::vector<std::vector<double>>;
            auto slid = [&] {
                sums.start(frame.data(), width, templWidth, templHeight, columns);
                Spreads all(static_cast<size_t>(test.rows - templHeight + 1));
                for (int top = 0; top + templHeight <= test.rows; ++top) {
                    if (top > 0) {
                        sums.slide(frame.data() + (top - 1) * width, frame.data() + (top + templHeight - 1) * width);
                    }
                    if (!skipped(top)) {
                        std::vector<double>& row = all[static_cast<size_t>(top)];
                        row.resize(2 * static_cast<size_t>(windows));
                        sums.rowSpreads(row.data(), row.data() + windows);
                    }
                }
                return all;
            };
            expectBothPathsEqual<Spreads>(slid);
            const Spreads all = slid();
            // Window by window, for a few rows, and the last window and row.
            const int lastTop = test.rows - templHeight;
            for (int top = 0; top <= lastTop; top = top < lastTop ? std::min(top + 13, lastTop) : lastTop + 1) {
                if (skipped(top)) {
                    continue;
                }
                const std::vector<double>& row = all[static_cast<size_t>(top)];
                for (int x = 0; x < windows; x = x + 1 < windows ? std::min(x + 7, windows - 1) : windows) {
                    int64_t spread = 0;
                    int64_t total = 0;
                    for (int c = 0; c < channels; ++c) {
                        int64_t sum = 0;
                        int64_t squares = 0;
                        for (int j = 0; j < templHeight; ++j) {
                            for (int i = 0; i < templWidth; ++i) {
                                const int64_t v = frame[(top + j) * width + static_cast<size_t>(channels * (x + i) + c)];
                                sum += v;
                                squares += v * v;
                            }
                        }
                        spread += area * squares - sum * sum;
                        total += squares;
                    }
                    ASSERT_EQ(row[static_cast<size_t>(x)], static_cast<double>(spread)) << "row " << top << ", window " << x;
                    ASSERT_EQ(row[static_cast<size_t>(windows + x)], static_cast<double>(total));
                }
            }
        }
    }
}

// Scores and bounds of windows in every case of the rules: without spread, inside (-1, 1), clamped to +-1,
// beyond the clamp, and a tail past the groups of four.
TEST(SearchKernels, ScoresMatchInEveryCaseOfTheRules) {
    const std::vector<float> numerators = {0.0f, 50.0f, -50.0f, 99.9f, 100.0f, 105.0f, -105.0f, 112.4f, 113.0f,
                                           -200.0f, 3.0f, 7.0f, 1e-3f};
    const std::vector<double> spreads = {0.0, 100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 1e-9,
                                         5.0, 1e12};
    const std::vector<double> squares = {1e9, 1e4, 1e4, 1e4, 1e4, 1e4, 1e4, 1e4, 1e4, 1e4, 1e9, 1e4, 1e14};
    const WindowRow row{numerators.data(), spreads.data(), squares.data(), static_cast<int>(numerators.size()),
                        4.0, 0.1, 1e-6};
    using Scored = std::vector<float>;
    expectBothPathsEqual<Scored>([&] {
        Scored out(2 * numerators.size() + 1);
        out.back() = scoreWindows(row, out.data(), out.data() + numerators.size());
        return out;
    });
    Scored out(2 * numerators.size());
    const float highest = scoreWindows(row, out.data(), out.data() + numerators.size());
    const float* scores = out.data();
    const float* bounds = out.data() + numerators.size();
    EXPECT_EQ(highest, kAnyScore) << "the score beyond the clamp may be anything";
    EXPECT_EQ(scores[0], 0.0f);  // no spread: an exact 0
    EXPECT_EQ(bounds[0], 0.0f);
    EXPECT_FLOAT_EQ(scores[1], 0.5f);
    EXPECT_FLOAT_EQ(scores[2], -0.5f);
    EXPECT_EQ(scores[5], 1.0f);  // 1.05: clamped
    EXPECT_EQ(scores[6], -1.0f);
    EXPECT_EQ(scores[8], 0.0f);  // 1.13: beyond the clamp, anywhere
    EXPECT_EQ(bounds[8], kAnyScore);
    EXPECT_EQ(scores[10], 0.0f);  // a spread below OpenCV's limit counts as none
}

// A floor lets a row go unscored only when none of its windows reaches it: at a floor equal to the row's own
// highest score plus bound the row is still scored in full, on either path; above it the answer stays below the floor.
TEST(SearchKernels, AFloorNeverDropsARowThatReachesIt) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> numerator(-3.0f, 3.0f);
    std::uniform_real_distribution<double> spread(0.0, 3e4);
    struct Row {
        std::vector<float> numerators;
        std::vector<double> spreads;
    };
    std::vector<Row> rows;
    // The rules' own cases: no spread, clamped, beyond the clamp either way.
    rows.push_back({{0.0f, 50.0f, -50.0f, 105.0f, -105.0f, 113.0f, -200.0f, 3.0f, 1e-3f},
                    {0.0, 100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 5.0, 1e12}});
    rows.push_back({{-200.0f, -50.0f, 0.0f}, {100.0, 100.0, 0.0}});  // only a negative beyond the clamp
    // Just beyond the clamp (-1.13) among small scores, with and without a window that has no spread.
    rows.push_back({{0.5f, -2.825f, 0.5f, 0.25f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f}, std::vector<double>(9, 1e4)});
    rows.push_back({{0.0f, -2.825f, 0.5f}, {0.0, 1e4, 1e4}});
    // Every score inside (-1, 1): the best window's own score plus bound sets the row's highest.
    for (const int count : {9, 64}) {
        std::uniform_real_distribution<float> small(-2.0f, 2.0f);
        std::uniform_real_distribution<double> wide(1e4, 3e4);
        Row row;
        for (int i = 0; i < count; ++i) {
            row.numerators.push_back(small(random));
            row.spreads.push_back(wide(random));
        }
        rows.push_back(row);
    }
    for (const int count : {1, 7, 8, 9, 31, 64, 203}) {
        Row row;
        for (int i = 0; i < count; ++i) {
            row.numerators.push_back(numerator(random));
            row.spreads.push_back(i % 13 == 5 ? 0.0 : spread(random));
        }
        rows.push_back(row);
    }
    for (const bool wide : {true, false}) {
        setWideVectorsAllowed(wide);
        int skipped = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const Row& row = rows[r];
            const auto count = static_cast<int>(row.numerators.size());
            const std::vector<double> squares(row.spreads.size(), 1e6);
            WindowRow windows{row.numerators.data(), row.spreads.data(), squares.data(), count, 400.0, 40.0, 2e-3};
            std::vector<float> full(2 * row.numerators.size());
            const float highest = scoreWindows(windows, full.data(), full.data() + count);
            const float above = std::nextafter(highest, std::numeric_limits<float>::infinity());
            for (const double floor : {-1.0, 0.0, 1e-6, 0.2, static_cast<double>(highest), static_cast<double>(above),
                                       1.5, 2.5}) {
                SCOPED_TRACE(testing::Message() << (wide ? "wide" : "plain") << ", row " << r << ", floor " << floor);
                windows.floor = floor;
                std::vector<float> out(full.size(), -7.0f);
                const float got = scoreWindows(windows, out.data(), out.data() + count);
                if (static_cast<double>(highest) >= floor) {
                    EXPECT_EQ(got, highest);
                    EXPECT_EQ(out, full);
                } else {
                    EXPECT_LT(static_cast<double>(got), floor);
                    skipped += std::isinf(got) ? 1 : 0;
                }
            }
        }
        EXPECT_GT(skipped, 0) << "the cheap test never left a row out";
    }
    setWideVectorsAllowed(true);
}

}  // namespace
}  // namespace vel::vision
