// The search memory against the real searches: whatever it reuses, its answer is the whole search's.
#include "monitor/search_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>
#include <random>

namespace vel::monitor {
namespace {

TEST(SearchMemory, ReusedAnswersEqualWholeSearchesWhileTheScreenChangesInPlaces) {
    std::mt19937 random(7);
    Image screen;
    screen.width = 320;
    screen.height = 200;
    for (int i = 0; i < 320 * 200; ++i) screen.pixels.push_back(0xFF000000u | (random() & 0xFFFFFFu));
    Crop crop;
    crop.name = "icon";
    crop.image = screen.crop(100, 60, 16, 12);
    for (int r = 60; r < 72; ++r)  // the icon is gone until copies of it come
        for (int c = 100; c < 116; ++c) screen.pixels[r * 320 + c] = 0xFF000000u | (random() & 0xFFFFFFu);

    struct Row {
        MonitorRow row;
        SearchMemory memory;
    };
    Row rows[2];
    rows[0].row.id = "whole";
    rows[1].row.id = "region";
    rows[1].row.region = Rect{1050, 530, 150, 90};  // desktop coordinates: frame pixels 50..199, 30..119
    const Point origin{1000, 500};
    int partly = 0;
    int foundRounds = 0;
    int missedRounds = 0;
    const Row* searching = nullptr;
    const SearchMemory::Search whole = [&](const Image& frame, Point at, const Rect& region) {
        if (!(region == searching->row.region)) ++partly;
        return vision::findImageInRegion(frame, at, crop.image, region, vision::MatchOptions{});
    };

    int copyX = 0;
    int copyY = 0;
    for (int round = 0; round < 70; ++round) {
        // A few pixels change somewhere; now and then a copy of the icon appears or goes away elsewhere.
        for (int n = 0; n < 3; ++n) {
            const int x = static_cast<int>(random() % 320);
            const int y = static_cast<int>(random() % 200);
            screen.pixels[y * 320 + x] ^= 0x00FFFFFFu;
        }
        // Every seven rounds a copy of the icon comes (or a patch covers some place), then loses its first
        // column, then gets it back: changes that take the best place away and give it back in part.
        const auto paint = [&](int x, int y, int firstColumn, int lastColumn, bool icon) {
            for (int r = 0; r < 12; ++r)
                for (int c = firstColumn; c <= lastColumn; ++c)
                    if (y + r < 200 && x + c < 320)
                        screen.pixels[(y + r) * 320 + x + c] =
                            icon ? crop.image.pixels[r * 16 + c] : 0xFF000000u | (random() & 0xFFFFFFu);
        };
        if (round % 7 == 3) {
            copyX = 150 + static_cast<int>(random() % 100);
            copyY = 100 + static_cast<int>(random() % 80);
            paint(copyX, copyY, 0, 15, round % 2 == 1);
        }
        if (round % 7 == 5) paint(copyX, copyY, 0, 0, false);
        if (round % 7 == 6) paint(copyX, copyY, 0, 0, true);
        // And a copy that blinks in one place, now there, now not.
        paint(60, 100, 0, 15, round % 3 != 0);
        auto frame = std::make_shared<vision::CaptureFrame>();
        frame->image = screen;
        frame->screenRect = Rect{origin.x, origin.y, 320, 200};
        for (Row& row : rows) {
            searching = &row;
            const vision::Match got = row.memory.search(row.row, crop, frame, whole, [] { return true; });
            const vision::Match expected =
                vision::findImageInRegion(screen, origin, crop.image, row.row.region, vision::MatchOptions{});
            // Two copies of the icon score the same up to rounding, which any change of the frame shifts: the
            // whole search itself picks either. Elsewhere the places agree.
            EXPECT_NEAR(got.score, expected.score, 1e-4) << row.row.id << " round " << round;
            EXPECT_EQ(got.found, expected.found) << row.row.id << " round " << round;
            ++(expected.found ? foundRounds : missedRounds);
            if (expected.score < 0.999) {
                EXPECT_EQ(got.x, expected.x) << row.row.id << " round " << round;
                EXPECT_EQ(got.y, expected.y) << row.row.id << " round " << round;
            }
        }
    }
    EXPECT_GT(foundRounds, 10);
    EXPECT_GT(missedRounds, 10);
    EXPECT_GT(partly, 40) << "most rounds search only around the changes";
}

// Scripted screens, each searched through the memory and as a whole; the best place each time is named.
class SearchMemorySteps : public testing::Test {
protected:
    SearchMemorySteps() {
        screen_.width = 320;
        screen_.height = 200;
        for (int i = 0; i < 320 * 200; ++i) screen_.pixels.push_back(noise());
        crop_.image.width = 16;
        crop_.image.height = 12;
        for (int i = 0; i < 16 * 12; ++i) crop_.image.pixels.push_back(noise());
        row_.id = "r";
    }
    uint32_t noise() { return 0xFF000000u | (random_() & 0xFFFFFFu); }

    // The crop at x, y with these of its columns and rows replaced by noise.
    void place(int x, int y, std::vector<int> wrongColumns = {}, std::vector<int> wrongRows = {}) {
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 16; ++c) {
                const bool wrong = std::count(wrongColumns.begin(), wrongColumns.end(), c) != 0 ||
                                   std::count(wrongRows.begin(), wrongRows.end(), r) != 0;
                screen_.pixels[(y + r) * 320 + x + c] = wrong ? noise() : crop_.image.pixels[r * 16 + c];
            }
    }
    void restoreColumn(int x, int y, int column) {
        for (int r = 0; r < 12; ++r) screen_.pixels[(y + r) * 320 + x + column] = crop_.image.pixels[r * 16 + column];
    }

    // Searches the screen as it is now; the place the memory gives, checked against a whole search.
    std::pair<int, int> look() {
        auto frame = std::make_shared<vision::CaptureFrame>();
        frame->image = screen_;
        frame->screenRect = Rect{0, 0, 320, 200};
        const SearchMemory::Search search = [&](const Image& image, Point at, const Rect& region) {
            if (region.empty()) ++wholeSearches_;
            return vision::findImageInRegion(image, at, crop_.image, region, vision::MatchOptions{});
        };
        const vision::Match got = memory_.search(row_, crop_, frame, search, [] { return true; });
        const vision::Match whole = vision::findImageInRegion(screen_, {}, crop_.image, {}, vision::MatchOptions{});
        EXPECT_NEAR(got.score, whole.score, 1e-4);
        EXPECT_EQ(std::make_pair(got.x, got.y), std::make_pair(whole.x, whole.y));
        return {got.x, got.y};
    }

    std::mt19937 random_{11};
    Image screen_;
    Crop crop_;
    MonitorRow row_;
    SearchMemory memory_;
    int wholeSearches_ = 0;
};

TEST_F(SearchMemorySteps, ChangeBesideTheBestPlaceIsSearchedAcrossTheCropsWidth) {
    place(40, 40, {5}, {5});     // a fair likeness
    place(200, 120, {0, 14, 15});  // a poorer one, until its first column comes back
    EXPECT_EQ(look(), std::make_pair(40, 40));
    restoreColumn(200, 120, 0);
    EXPECT_EQ(look(), std::make_pair(200, 120)) << "a change in the first column of a place";
}

TEST_F(SearchMemorySteps, RivalReachedByAChangeIsNoLongerTrusted) {
    place(40, 40, {5}, {5});
    EXPECT_EQ(look(), std::make_pair(40, 40));
    place(80, 44);  // a perfect copy nearby takes over; the first one stays known as its rival
    EXPECT_EQ(look(), std::make_pair(80, 44));
    // Both change at once: the copy is spoilt, the rival gets a little worse.
    place(80, 44, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    place(40, 40, {5, 9}, {5});
    EXPECT_EQ(look(), std::make_pair(40, 40));

    // The rival changes while the best stays, and later the best goes.
    place(80, 44);
    EXPECT_EQ(look(), std::make_pair(80, 44));
    place(40, 40, {5, 9, 10}, {5});
    EXPECT_EQ(look(), std::make_pair(80, 44));
    place(80, 44, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(look(), std::make_pair(40, 40));
}

TEST_F(SearchMemorySteps, BlinkingWinnerKeepsItsRival) {
    place(40, 40, {5}, {5});
    EXPECT_EQ(look(), std::make_pair(40, 40));
    for (int blink = 0; blink < 6; ++blink) {
        if (blink % 2 == 0)
            place(250, 150);
        else
            place(250, 150, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        EXPECT_EQ(look(), blink % 2 == 0 ? std::make_pair(250, 150) : std::make_pair(40, 40)) << blink;
    }
    EXPECT_EQ(wholeSearches_, 1) << "only the first look searches everything";
}

}  // namespace
}  // namespace vel::monitor
