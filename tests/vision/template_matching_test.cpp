#include "vision/template_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "vision/template_correlation.h"
#include "vision/vector_width.h"
#include "vision_fixtures.h"

namespace vel::vision {
namespace {

using test::filled;
using test::noise;
using test::paste;
using test::rgb;

constexpr int32_t kTemplSide = 16;

TEST(TemplateMatching, BandCountFollowsResultRows) {
    struct Case {
        int resultRows;
        int bands;
    };
    const Case cases[] = {{1, 1}, {63, 1}, {127, 1}, {128, 2}, {191, 2}, {192, 3}, {255, 3}, {256, 4}, {2000, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(bandCount(c.resultRows + kTemplSide - 1, kTemplSide), c.bands) << c.resultRows << " result rows";
    }
}

// For frames matched in 1 to 4 bands, a template pasted in each band and across each band boundary is
// found exactly where it was put.
TEST(TemplateMatching, FindsThePastedPlaceWhateverTheBandSplit) {
    const Image templ = noise(kTemplSide, kTemplSide, 99);
    for (int resultRows : {127, 128, 192, 256, 300}) {
        const int32_t height = resultRows + kTemplSide - 1;
        const int bands = bandCount(height, kTemplSide);
        std::vector<int32_t> tops = {0, resultRows - 1};
        for (int i = 1; i < bands; ++i) {
            const auto boundary = static_cast<int32_t>(int64_t{resultRows} * i / bands);
            // Straddling the boundary (the template's rows lie in both bands' frame rows), and at both
            // sides of it.
            tops.insert(tops.end(), {boundary - kTemplSide / 2, boundary - 1, boundary});
        }
        for (int32_t top : tops) {
            SCOPED_TRACE(testing::Message() << resultRows << " result rows (" << bands << " bands), top " << top);
            Image frame = noise(96, height, 7);
            paste(frame, templ, 41, top);
            const Match match = findImage(frame, templ, {});
            EXPECT_EQ(match.x, 41);
            EXPECT_EQ(match.y, top);
            EXPECT_EQ(match.cx, 41 + kTemplSide / 2);
            EXPECT_EQ(match.cy, top + kTemplSide / 2);
            EXPECT_NEAR(match.score, 1.0, 1e-4);
            EXPECT_TRUE(match.found);
        }
    }
}

// A frame whose rows repeat every 64 rows gives four bands identical bit for bit, so every band reports
// the very same score: the upper band must win.
TEST(TemplateMatching, EqualScoresInSeveralBandsKeepTheUpperBand) {
    const int32_t resultRows = 256;
    const int32_t height = resultRows + kTemplSide - 1;
    const Image tile = noise(80, 64, 3);
    Image frame = filled(80, height, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < 80; ++x) {
            frame.pixels[static_cast<size_t>(y * 80 + x)] = tile.pixels[static_cast<size_t>((y % 64) * 80 + x)];
        }
    }
    ASSERT_EQ(bandCount(height, kTemplSide), 4);
    const Image templ = frame.crop(20, 64 + 10, kTemplSide, kTemplSide);
    const Match match = findImage(frame, templ, {});
    EXPECT_EQ(match.x, 20);
    EXPECT_EQ(match.y, 10);
    EXPECT_TRUE(match.found);
}

TEST(TemplateMatching, RefusesWithAnAllZeroResult) {
    const Image frame = noise(40, 30, 1);
    const Image uniformTempl = filled(8, 8, rgb(10, 200, 30));
    Image frameWithPatch = frame;
    paste(frameWithPatch, uniformTempl, 5, 5);

    std::atomic<bool> stopped{false};
    const int64_t pastNs = 0;
    MatchOptions stoppedOptions;
    stoppedOptions.running = &stopped;
    MatchOptions lateOptions;
    lateOptions.deadlineNs = &pastNs;
    MatchOptions maskOptions;  // every template pixel lies in the band: the mask is all 255
    maskOptions.band = HsvBand{true, 0, 0, 0, 179, 255, 255};

    struct Case {
        const char* name;
        const Image& frame;
        Image templ;
        MatchOptions options;
    };
    const Case cases[] = {
        {"one column too wide", frame, noise(41, 30, 2), {}},
        {"one row too tall", frame, noise(40, 31, 2), {}},
        {"uniform template on its own colour", frameWithPatch, uniformTempl, {}},
        {"mask of one value", frame, frame.crop(3, 3, 8, 8), maskOptions},
        {"running flag false", frame, frame.crop(3, 3, 8, 8), stoppedOptions},
        {"deadline passed", frame, frame.crop(3, 3, 8, 8), lateOptions},
        {"empty template", frame, Image{}, {}},
        {"empty frame", Image{}, frame.crop(3, 3, 8, 8), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findImage(c.frame, c.templ, c.options), Match{});
        EXPECT_TRUE(findAllImages(c.frame, c.templ, c.options, 5).empty());
    }
    EXPECT_TRUE(findAllImages(frame, frame.crop(3, 3, 8, 8), {}, 0).empty());

    // A deadline still ahead lets the search run.
    const int64_t futureNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() +
        60'000'000'000;
    std::atomic<bool> running{true};
    MatchOptions live;
    live.deadlineNs = &futureNs;
    live.running = &running;
    EXPECT_TRUE(findImage(frame, frame.crop(3, 4, 8, 8), live).found);
}

// Flat templates whose floating-point standard deviation is not exactly 0 (OpenCV gives 2.7e-6 for the
// 44x34 white one): they must be refused all the same, in every kind of search, even where the frame holds
// their colour and elsewhere noise.
TEST(TemplateMatching, FlatTemplatesAreNeverFound) {
    MatchOptions grey;
    grey.gray = true;
    MatchOptions mask;
    mask.band = HsvBand{true, 0, 0, 200, 179, 255, 255};
    struct Case {
        const char* name;
        Image templ;
        MatchOptions options;
    };
    const Case cases[] = {
        {"44x34 white, colour", filled(44, 34, rgb(255, 255, 255)), {}},
        {"1x49 white, colour", filled(1, 49, rgb(255, 255, 255)), {}},
        {"2x49 mid grey, grey", filled(2, 49, rgb(200, 200, 200)), grey},
        {"44x34 white, mask of all 255", filled(44, 34, rgb(255, 255, 255)), mask},
        {"44x34 black, mask of all 0", filled(44, 34, rgb(0, 0, 0)), mask},
    };
    bool roundingShowed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat prepared = prepareForMatch(c.templ, c.options);
        cv::Scalar mean;
        cv::Scalar deviation;
        cv::meanStdDev(prepared, mean, deviation);
        roundingShowed = roundingShowed || deviation[0] > 0.0;
        EXPECT_TRUE(isUniform(prepared));

        Image frame = noise(160, 200, 12);
        paste(frame, c.templ, 30, 40);
        EXPECT_EQ(findImage(frame, c.templ, c.options), Match{});
        EXPECT_TRUE(findAllImages(frame, c.templ, c.options, 5).empty());
        EXPECT_EQ(findImage(noise(160, 200, 13), c.templ, c.options), Match{});
    }
    EXPECT_TRUE(roundingShowed) << "no case has a floating-point deviation above 0: the table tests nothing";

    // One pixel off is a template again.
    Image almost = filled(44, 34, rgb(255, 255, 255));
    almost.pixels[700] = rgb(255, 254, 255);
    EXPECT_FALSE(isUniform(prepareForMatch(almost, {})));
}

TEST(TemplateMatching, BelowThresholdKeepsTheRealPlaceAndScore) {
    const Image frame = noise(64, 48, 4);
    MatchOptions strict;
    strict.threshold = 1.5;
    const Match match = findImage(frame, frame.crop(30, 20, 10, 10), strict);
    EXPECT_EQ(match.x, 30);
    EXPECT_EQ(match.y, 20);
    EXPECT_NEAR(match.score, 1.0, 1e-4);
    EXPECT_FALSE(match.found);
}

TEST(TemplateMatching, GreyOnOneChannelScoresAsThreeEqualChannels) {
    // On a grey frame the colour search runs on three equal channels, so both must agree.
    Image frame = noise(90, 70, 5);
    for (uint32_t& pixel : frame.pixels) {
        const uint8_t level = pixel & 0xFF;
        pixel = rgb(level, level, level);
    }
    Image templ = frame.crop(11, 13, 20, 20);
    for (size_t i = 0; i < templ.pixels.size(); i += 5) {  // not a perfect copy, so the score is not simply 1
        templ.pixels[i] ^= 0x00303030u;
    }
    MatchOptions grey;
    grey.gray = true;
    const Match colourMatch = findImage(frame, templ, {});
    const Match greyMatch = findImage(frame, templ, grey);
    EXPECT_EQ(greyMatch.x, 11);
    EXPECT_EQ(greyMatch.y, 13);
    EXPECT_EQ(greyMatch.x, colourMatch.x);
    EXPECT_EQ(greyMatch.y, colourMatch.y);
    EXPECT_LT(greyMatch.score, 0.99);
    EXPECT_NEAR(greyMatch.score, colourMatch.score, 1e-5);
}

TEST(TemplateMatching, MaskedSearchMatchesTheBandShape) {
    // Red shapes on a noisy blue-green background: only the mask of the red band is compared.
    Image frame = noise(120, 80, 6);
    for (uint32_t& pixel : frame.pixels) {
        pixel &= 0xFF00FFFFu;  // no red at all
    }
    Image shape = filled(12, 12, rgb(0, 0, 0));
    for (int32_t i = 0; i < 12; ++i) {
        shape.pixels[static_cast<size_t>(i * 12 + i)] = rgb(250, 0, 0);
        shape.pixels[static_cast<size_t>(i * 12 + 3)] = rgb(250, 0, 0);
    }
    paste(frame, shape, 70, 50);
    Image templ = shape;
    for (uint32_t& pixel : templ.pixels) {  // a different non-red background in the template
        if (pixel == rgb(0, 0, 0)) {
            pixel = rgb(0, 120, 200);
        }
    }
    MatchOptions masked;
    masked.band = HsvBand{true, 170, 100, 100, 10, 255, 255};
    const Match match = findImage(frame, templ, masked);
    EXPECT_EQ(match.x, 70);
    EXPECT_EQ(match.y, 50);
    EXPECT_TRUE(match.found);
    EXPECT_FALSE(findImage(frame, templ, {}).found);
}

TEST(TemplateMatching, FindAllReturnsSeparatePlacesBestFirst) {
    const Image templ = noise(12, 10, 77);
    Image frame = noise(150, 100, 8);
    paste(frame, templ, 10, 5);
    paste(frame, templ, 90, 60);
    Image weaker = templ;
    for (size_t i = 0; i < weaker.pixels.size(); i += 9) {
        weaker.pixels[i] ^= 0x00402010u;
    }
    paste(frame, weaker, 120, 20);

    const std::vector<Match> two = findAllImages(frame, templ, {}, 2);
    ASSERT_EQ(two.size(), 2u);
    const std::vector<Match> all = findAllImages(frame, templ, {}, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], two[0]);
    EXPECT_EQ(all[1], two[1]);
    EXPECT_EQ(all[2].x, 120);  // the damaged copy scores lowest
    EXPECT_EQ(all[2].y, 20);
    EXPECT_GE(all[0].score, all[1].score);
    EXPECT_GT(all[1].score, all[2].score);
    for (const Match& m : all) {
        EXPECT_TRUE(m.found);
        EXPECT_GE(m.score, 0.8);
        EXPECT_EQ(m.cx, m.x + 6);
        EXPECT_EQ(m.cy, m.y + 5);
    }
    std::vector<std::pair<int32_t, int32_t>> tops;
    for (const Match& m : two) {
        tops.emplace_back(m.x, m.y);
    }
    std::sort(tops.begin(), tops.end());
    EXPECT_EQ(tops, (std::vector<std::pair<int32_t, int32_t>>{{10, 5}, {90, 60}}));

    const std::vector<Match> one = findAllImages(frame, templ, {}, 1);
    ASSERT_EQ(one.size(), 1u);
    const Match best = findImage(frame, templ, {});
    EXPECT_EQ(one[0].x, best.x);
    EXPECT_EQ(one[0].y, best.y);
}

TEST(TemplateMatching, FindAllKeepsLaterHitsAwayFromEarlierOnes) {
    // With a threshold just above -1 nearly every place qualifies; suppression alone spaces them.
    const Image frame = noise(60, 40, 9);
    const Image templ = frame.crop(5, 5, 9, 7);
    MatchOptions loose;
    loose.threshold = -0.999;
    const std::vector<Match> hits = findAllImages(frame, templ, loose, 50);
    ASSERT_GT(hits.size(), 5u);
    for (size_t i = 0; i < hits.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const bool near = std::abs(hits[i].x - hits[j].x) <= 4 && std::abs(hits[i].y - hits[j].y) <= 3;
            EXPECT_FALSE(near) << "hit " << i << " lies within the suppressed area of hit " << j;
        }
        if (i > 0) {
            EXPECT_LE(hits[i].score, hits[i - 1].score);
        }
    }
}

TEST(TemplateMatching, RegionFormsAnswerInFrameCoordinates) {
    const Image templ = noise(10, 10, 55);
    Image frame = noise(200, 150, 10);
    paste(frame, templ, 150, 100);
    paste(frame, templ, 20, 30);
    const Point origin{1000, 500};

    // Wholly inside: only the copy in the region is seen.
    const Match inside = findImageInRegion(frame, origin, templ, Rect{1140, 590, 40, 40}, {});
    EXPECT_EQ(inside.x, 150);
    EXPECT_EQ(inside.y, 100);
    EXPECT_EQ(inside.cx, 155);
    EXPECT_EQ(inside.cy, 105);
    EXPECT_TRUE(inside.found);

    // No width: the whole frame, the same answer as the plain form.
    EXPECT_EQ(findImageInRegion(frame, origin, templ, Rect{1140, 590, 0, 40}, {}), findImage(frame, templ, {}));

    // Too small for the template: a refusal stays all zero rather than being moved.
    EXPECT_EQ(findImageInRegion(frame, origin, templ, Rect{1140, 590, 5, 40}, {}), Match{});

    const std::vector<Match> all = findAllImagesInRegion(frame, origin, templ, Rect{1010, 520, 60, 40}, {}, 5);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].x, 20);
    EXPECT_EQ(all[0].y, 30);
    EXPECT_EQ(all[0].cx, 25);
    EXPECT_EQ(all[0].cy, 35);
    EXPECT_EQ(findAllImagesInRegion(frame, origin, templ, Rect{}, {}, 5).size(), 2u);
}

// The three kinds of picture the correlator compares: B, G, R; grey levels; and a 0/255 band mask (here
// of bright pixels, about half of the noise, and both the light and the dark blocks of the fixtures below
// fall on either side of it).
struct Kind {
    const char* name;
    MatchOptions options;
};

std::vector<Kind> kinds() {
    MatchOptions grey;
    grey.gray = true;
    MatchOptions mask;
    mask.band = HsvBand{true, 0, 0, 200, 179, 255, 255};
    return {{"colour", {}}, {"grey", grey}, {"mask", mask}};
}

// The reference: OpenCV's own score map and its first maximum.
struct Reference {
    cv::Mat scores;
    double best = 0.0;
    cv::Point location;
};

Reference openCvScores(const cv::Mat& frame, const cv::Mat& templ) {
    Reference ref;
    cv::matchTemplate(frame, templ, ref.scores, cv::TM_CCOEFF_NORMED);
    cv::minMaxLoc(ref.scores, nullptr, &ref.best, nullptr, &ref.location);
    return ref;
}

// Flips a few bits in every fifth pixel, so a copy is close but not exact and scores below 1.
Image damaged(Image image) {
    for (size_t i = 0; i < image.pixels.size(); i += 5) {
        image.pixels[i] ^= 0x00251a0fu;
    }
    return image;
}

// The fast scores equal OpenCV's on the same pictures, map and first maximum alike, in colour, grey and
// mask, whether the frame fits one transform tile or is cut into many with ragged last tiles.
TEST(TemplateCorrelation, ScoresEqualOpenCvs) {
    const Image noiseFrame = noise(70, 50, 21);

    Image withFlatArea = noiseFrame;  // windows wholly inside score 0 (no spread)
    paste(withFlatArea, filled(30, 20, rgb(90, 140, 60)), 20, 15);

    Image flatBlue = damaged(noiseFrame.crop(30, 20, 9, 7));  // a channel without spread in the template
    for (uint32_t& pixel : flatBlue.pixels) {
        pixel = (pixel & 0xFFFFFF00u) | 0x40u;
    }

    // A block brighter than the rest at the top left and a template dark above, bright below: windows
    // touching the block score below 0, all others exactly 0. The first 0 in row order lies right of the
    // block in row 0, in the second column of tiles, after the first tile already met a 0 lower down.
    Image topBlock = filled(60, 30, rgb(100, 100, 100));
    paste(topBlock, filled(16, 3, rgb(220, 220, 220)), 0, 0);
    Image darkOverBright = filled(6, 8, rgb(20, 20, 20));
    paste(darkOverBright, filled(6, 4, rgb(240, 240, 240)), 0, 4);

    struct Case {
        const char* name;
        Image frame;
        Image templ;
        cv::Size dftSize;  // empty: the planned one
        // Kinds whose best places tie exactly in theory, so that rounding alone picks the first, in
        // OpenCV as here: one channel of two pixels scores every window with spread +-1, and a mask of
        // six pixels recurs in the noise.
        std::string_view tiedKinds = {};
    };
    const Case cases[] = {
        {"noise, planned tile", noiseFrame, damaged(noiseFrame.crop(12, 30, 9, 7)), {}},
        {"noise, small ragged tiles", noiseFrame, damaged(noiseFrame.crop(12, 30, 9, 7)), {20, 16}},
        {"wide template, tiles one template wide", noiseFrame, damaged(noiseFrame.crop(3, 4, 31, 5)), {31, 5}},
        {"tall template, tiles one template tall", noiseFrame, damaged(noiseFrame.crop(50, 2, 4, 33)), {9, 33}},
        {"frame of the template's size", noiseFrame.crop(5, 6, 13, 11), damaged(noiseFrame.crop(5, 6, 13, 11)), {}},
        {"flat area in the frame", withFlatArea, damaged(noiseFrame.crop(40, 10, 8, 8)), {18, 18}},
        {"flat channel in the template", noiseFrame, flatBlue, {24, 24}},
        {"equal best scores in two tiles", topBlock, darkOverBright, {16, 20}},
        {"two-pixel template", noiseFrame, noiseFrame.crop(7, 7, 2, 1), {}, "grey mask"},
        {"three-by-two template", noiseFrame, damaged(noiseFrame.crop(60, 40, 3, 2)), {}, "mask"},
    };
    // Both the processor's wide vector code and the plain code that stands in for it elsewhere.
    for (const bool wide : {true, false}) {
        setWideVectorsAllowed(wide);
        for (const Kind& kind : kinds()) {
            for (const Case& c : cases) {
                if (c.tiedKinds.find(kind.name) != std::string_view::npos) {
                    continue;
                }
                SCOPED_TRACE(testing::Message() << (wide ? "wide, " : "plain, ") << kind.name << ", " << c.name);
                const cv::Mat frame = prepareForMatch(c.frame, kind.options);
                const cv::Mat templ = prepareForMatch(c.templ, kind.options);
                const Reference ref = openCvScores(frame, templ);
                const cv::Size dftSize =
                    c.dftSize.empty() ? correlationDftSize(templ.size(), frame.size()) : c.dftSize;
                const TemplateCorrelator correlator(templ, dftSize);
                ASSERT_TRUE(correlator.usable());

                cv::Mat scores;
                correlator.scores(frame, scores);
                ASSERT_EQ(scores.size(), ref.scores.size());
                ASSERT_EQ(scores.type(), CV_32F);
                EXPECT_LE(cv::norm(scores, ref.scores, cv::NORM_INF), 5e-5);

                const TemplateCorrelator::Best best = correlator.best(frame, 0, ref.scores.rows);
                EXPECT_TRUE(best.valid);
                EXPECT_EQ(best.location, ref.location);
                EXPECT_NEAR(best.score, ref.best, 1e-4);

                // The tie case really is one: the answer is the first 0 in row order, not the first tile's.
                if (c.templ.pixels == darkOverBright.pixels) {
                    EXPECT_EQ(best.location, cv::Point(16, 0));
                }
            }
        }
    }
    setWideVectorsAllowed(true);
}

// A template of one value has no spread in any kind, a mask template of all 0 or all 255 included: the
// correlator declines it, and the search leaves it to OpenCV.
TEST(TemplateCorrelation, DeclinesTemplatesWithoutSpread) {
    const cv::Mat allZero(6, 5, CV_8UC1, cv::Scalar(0));
    const cv::Mat allSet(6, 5, CV_8UC1, cv::Scalar(255));
    const cv::Mat oneColour(6, 5, CV_8UC3, cv::Scalar(3, 4, 5));
    for (const cv::Mat& templ : {allZero, allSet, oneColour}) {
        EXPECT_FALSE(TemplateCorrelator(templ, correlationDftSize(templ.size(), {40, 30})).usable());
    }
}

// The band search gives the whole-frame answer of OpenCV in every kind: four bands with a damaged copy
// across a boundary, one band, a template without spread (OpenCV's 1 everywhere, first place) and frames
// one pixel too small (no finite score).
TEST(TemplateCorrelation, BandSearchAnswersAsOneOpenCvCall) {
    const int32_t resultRows = 300;
    const Image tall = noise(90, resultRows + kTemplSide - 1, 31);
    ASSERT_EQ(bandCount(tall.height, kTemplSide), 4);
    const int32_t boundary = resultRows / 4;  // the first band ends here
    Image straddled = tall;
    paste(straddled, damaged(tall.crop(60, 200, kTemplSide, kTemplSide)), 37, boundary - kTemplSide / 2);

    struct Case {
        const char* name;
        Image frame;
        Image templ;
    };
    const Case cases[] = {
        {"four bands, copy across a boundary", straddled, damaged(tall.crop(60, 200, kTemplSide, kTemplSide))},
        {"one band", tall.crop(0, 0, 90, 100), damaged(tall.crop(20, 40, kTemplSide, kTemplSide))},
        {"template without spread", tall, filled(5, 5, rgb(3, 4, 5))},
    };
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << c.name);
            const cv::Mat frame = prepareForMatch(c.frame, kind.options);
            const cv::Mat templ = prepareForMatch(c.templ, kind.options);
            const Reference ref = openCvScores(frame, templ);
            const BandResult result = matchTemplateBands(frame, templ);
            EXPECT_EQ(result.location, ref.location);
            EXPECT_NEAR(result.score, ref.best, 1e-4);
        }

        SCOPED_TRACE(kind.name);
        const cv::Mat templ = prepareForMatch(tall.crop(0, 0, 20, 20), kind.options);
        const cv::Mat narrow = prepareForMatch(tall.crop(0, 0, 19, 40), kind.options);
        const cv::Mat low = prepareForMatch(tall.crop(0, 0, 40, 19), kind.options);
        EXPECT_TRUE(std::isnan(matchTemplateBands(narrow, templ).score));
        EXPECT_TRUE(std::isnan(matchTemplateBands(low, templ).score));
    }
}

// Threads sharing the tiles of several bands answer each band as a search of that band alone would, whichever
// thread happened to take which tile; a band without rows has no answer.
TEST(TemplateCorrelation, SharedTilesAnswerEachBandAsItsOwnSearch) {
    const Image frame = noise(150, 130, 47);
    Image pasted = frame;
    paste(pasted, damaged(frame.crop(20, 30, kTemplSide, kTemplSide)), 70, 95);
    const std::vector<TemplateCorrelator::RowRange> ranges = {{0, 40}, {40, 40}, {40, 90}, {90, 130 - kTemplSide + 1}};
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const cv::Mat prepared = prepareForMatch(pasted, kind.options);
        const cv::Mat templ = prepareForMatch(frame.crop(20, 30, kTemplSide, kTemplSide), kind.options);
        // Small tiles: several to a band, so the threads interleave.
        const TemplateCorrelator correlator(templ, {40, 30});
        ASSERT_TRUE(correlator.usable());
        TemplateCorrelator::SharedBest shared(correlator, prepared, ranges);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&shared] { shared.work(); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (size_t i = 0; i < ranges.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(shared.failed(i));
            const TemplateCorrelator::Best alone = correlator.best(prepared, ranges[i].first, ranges[i].end);
            const TemplateCorrelator::Best& together = shared.best(i);
            EXPECT_EQ(together.valid, ranges[i].first < ranges[i].end);
            EXPECT_EQ(together.valid, alone.valid);
            EXPECT_EQ(together.location, alone.location);
            EXPECT_EQ(together.score, alone.score);
        }
        EXPECT_EQ(shared.best(3).location, cv::Point(70, 95));

        // Gathering the places that may reach a threshold, the same way, misses none and adds none.
        TemplateCorrelator::SharedReaching reaching(correlator, prepared, ranges, 0.2);
        threads.clear();
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&reaching] { reaching.work(); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_FALSE(reaching.failed());
        auto placesOf = [](std::vector<TemplateCorrelator::Window> windows) {
            std::vector<std::pair<int, int>> places;
            for (const TemplateCorrelator::Window& w : windows) {
                places.emplace_back(w.y, w.x);
            }
            std::sort(places.begin(), places.end());
            return places;
        };
        const auto together = placesOf(reaching.windows());
        EXPECT_FALSE(together.empty());
        TemplateCorrelator::SharedReaching whole(correlator, prepared, {{0, 130 - kTemplSide + 1}}, 0.2);
        whole.work();
        EXPECT_EQ(together, placesOf(whole.windows()));
    }
}

}  // namespace
}  // namespace vel::vision

namespace vel::vision {
namespace {

bool rowOrder(const cv::Point& a, const cv::Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

// Copies of one window score the same in exact arithmetic wherever they lie, while float rounding differs
// with their surroundings: the first copy in row order must win, in every kind, for perfect copies and for
// copies of a damaged template (a tie below 1), at tile edges (the correlator with small tiles) and at band
// edges (the whole search, four bands). Find-all then lists the copies in row order too.
TEST(TemplateCorrelation, ExactTiesGoToTheFirstPlaceInRowOrder) {
    const Image templ = noise(8, 8, 41);
    struct Case {
        const char* name;
        cv::Size frameSize;
        std::vector<cv::Point> places;
        cv::Size dftSize;  // empty: through findImage and findAllImages
    };
    // Tiles of 32 give 25 result columns and rows each: 24 is a tile's last, 25 the next one's first.
    const Case cases[] = {
        {"one tile, the later row's copy further left", {120, 60}, {{90, 10}, {60, 30}, {5, 31}}, {}},
        {"same row, last columns of two tiles", {120, 70}, {{49, 24}, {24, 24}, {0, 25}}, {32, 32}},
        {"first row of a tile below the last of the tile above", {120, 70}, {{30, 25}, {70, 24}}, {32, 32}},
        {"last row of a band and the next band's first", {90, 307}, {{60, 75}, {10, 74}, {3, 150}, {40, 149}}, {}},
        {"two in one band row, left copy later in the scan", {90, 307}, {{70, 225}, {2, 225}, {35, 260}}, {}},
    };
    for (const Kind& kind : kinds()) {
        for (const bool perfect : {true, false}) {
            const Image copy = perfect ? templ : damaged(templ);
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << kind.name << (perfect ? ", perfect, " : ", damaged, ") << c.name);
                Image frame = noise(c.frameSize.width, c.frameSize.height, 42);
                for (const cv::Point& at : c.places) {
                    paste(frame, copy, at.x, at.y);
                }
                std::vector<cv::Point> inOrder = c.places;
                std::sort(inOrder.begin(), inOrder.end(), rowOrder);
                const cv::Mat preparedFrame = prepareForMatch(frame, kind.options);
                const cv::Mat preparedTempl = prepareForMatch(templ, kind.options);

                if (!c.dftSize.empty()) {
                    const TemplateCorrelator correlator(preparedTempl, c.dftSize);
                    const TemplateCorrelator::Best best =
                        correlator.best(preparedFrame, 0, preparedFrame.rows - preparedTempl.rows + 1);
                    EXPECT_EQ(best.location, inOrder.front());
                    continue;
                }
                ASSERT_EQ(bandCount(frame.height, templ.height), frame.height > 300 ? 4 : 1);
                MatchOptions options = kind.options;
                options.threshold = 0.0;
                const Match best = findImage(frame, templ, options);
                EXPECT_EQ(cv::Point(best.x, best.y), inOrder.front());
                const std::vector<Match> all =
                    findAllImages(frame, templ, options, static_cast<int>(c.places.size()));
                std::vector<cv::Point> listed;
                for (const Match& m : all) {
                    listed.emplace_back(m.x, m.y);
                    EXPECT_EQ(m.score, best.score);
                }
                EXPECT_EQ(listed, inOrder);
            }
        }
    }
}

// A frame tiled with one small pattern ties at every repeat, more places than the search scores exactly
// (past that budget only a float score above the best's is looked at again): the first still wins.
TEST(TemplateCorrelation, ExactTiesBeyondTheRescoringBudgetStillGoToTheFirst) {
    const Image pattern = noise(8, 8, 45);
    Image frame = filled(640, 400, 0);
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            frame.pixels[static_cast<size_t>(y * frame.width + x)] = pattern.pixels[static_cast<size_t>((y % 8) * 8 + x % 8)];
        }
    }
    const Image templ = damaged(frame.crop(16, 16, 40, 40));
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const Match best = findImage(frame, templ, kind.options);
        EXPECT_EQ(best.x, 0);
        EXPECT_EQ(best.y, 0);
        MatchOptions loose = kind.options;
        loose.threshold = 0.0;
        const std::vector<Match> all = findAllImages(frame, templ, loose, 2);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0], best);
        EXPECT_EQ(all[1].x, 24);  // the next repeat along the first row outside the suppressed area
        EXPECT_EQ(all[1].y, 0);
    }
}

// Find-all on a mostly flat frame with a low threshold: after the places around the one picture, the
// flat windows (exactly 0) come out in row order. The list equals the step-by-step ranking on OpenCV's own
// score map, where those windows are exactly 0 too.
TEST(TemplateCorrelation, FindAllOnAFlatFrameRanksLikeOpenCvsMap) {
    const Image patch = noise(12, 10, 46);
    Image frame = filled(120, 90, rgb(0, 0, 0));
    paste(frame, patch, 50, 40);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        MatchOptions options = kind.options;
        options.threshold = -0.5;
        const std::vector<Match> found = findAllImages(frame, patch, options, 40);

        const Reference ref = openCvScores(prepareForMatch(frame, options), prepareForMatch(patch, options));
        cv::Mat scores = ref.scores.clone();
        std::vector<cv::Point> expected;
        for (int i = 0; i < 40; ++i) {
            double best = 0.0;
            cv::Point at;
            cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
            if (best < options.threshold) {
                break;
            }
            expected.push_back(at);
            scores(cv::Rect(at.x - 6, at.y - 5, 13, 11) & cv::Rect(0, 0, scores.cols, scores.rows)).setTo(-1.0);
        }
        std::vector<cv::Point> listed;
        for (const Match& m : found) {
            listed.emplace_back(m.x, m.y);
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(found.back().score, 0.0);  // the zeros were reached
    }
}

// Three overlapping exact copies along a diagonal (a patch whose pixels depend on x - y only), as a small
// grey search meets them: the first, at the top left, wins.
TEST(TemplateCorrelation, ExactTiesOnADiagonalPatternGoToTheFirst) {
    const Image colours = noise(16, 1, 43);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        Image frame = noise(200, 200, 44);
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                const uint32_t pixel = colours.pixels[static_cast<size_t>(x - y + 8)];
                frame.pixels[static_cast<size_t>((93 + y) * 200 + 93 + x)] =
                    (x - y) % 2 == 0 ? pixel | 0xFFC8C8C8u : pixel & 0xFF3F3F3Fu;
            }
        }
        const Image templ = frame.crop(93, 93, 4, 4);
        const Match best = findImage(frame, templ, kind.options);
        EXPECT_EQ(best.x, 93);
        EXPECT_EQ(best.y, 93);
        EXPECT_EQ(best.score, 1.0);
        const std::vector<Match> all = findAllImages(frame, templ, kind.options, 1);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0], best);
    }
}

}  // namespace
}  // namespace vel::vision
