// The Tesseract engine: its pure arithmetic, and real reads of text drawn with a real font. The test
// program carries Tesseract's English data as its resource, as the player does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "ocr/tesseract_ocr.h"
#include "support/rendered_text.h"

namespace vel::test {
namespace {

// The expected factors fit the largest one up to 3 that keeps the enlarged picture within 40
// million pixels. 4444444 x 9 is 39999996 and still gets 3, while 4444445 x 9 is 40000005 and
// drops to 2. Likewise 10000000 x 4 just fits, and one pixel more leaves factor 1.
TEST(TesseractArithmetic, EnlargementFactor) {
    struct Case {
        int64_t width;
        int64_t height;
        int factor;
    };
    const Case cases[] = {
        {2000, 2000, 3}, {2500, 2000, 2}, {4000, 3000, 1}, {4444444, 1, 3},
        {4444445, 1, 2}, {10000000, 1, 2}, {10000001, 1, 1}, {300, 60, 3}, {1920, 1080, 3},
    };
    for (const Case& row : cases)
        EXPECT_EQ(ocr::enlargementFactor(row.width, row.height), row.factor) << row.width << "x" << row.height;
}

// Corners go in as left, top, right, bottom of the enlarged picture. With factor 3, 31 and 12
// become 10 and 4, and the size 61 x 29 becomes 20 x 9, fractions dropped. The offset then moves
// only the corner: 10 + 100 is 110 and 4 - 5 is -1.
TEST(TesseractArithmetic, LineBoxesBackInThePicturesPixels) {
    EXPECT_EQ(ocr::lineBoxFromTesseract(31, 12, 92, 41, 3, Point{0, 0}), (Rect{10, 4, 20, 9}));
    EXPECT_EQ(ocr::lineBoxFromTesseract(31, 12, 92, 41, 3, Point{100, -5}), (Rect{110, -1, 20, 9}));
    EXPECT_EQ(ocr::lineBoxFromTesseract(31, 12, 92, 41, 1, Point{0, 0}), (Rect{31, 12, 61, 29}));
}

TEST(TesseractArithmetic, LineTextTrimming) {
    EXPECT_EQ(ocr::trimLineText("Hello\n"), "Hello");
    EXPECT_EQ(ocr::trimLineText(" \t\v\f\r\n"), "");
    EXPECT_EQ(ocr::trimLineText("\tTwo words \n"), "Two words");
}

// A single pixel has no neighbour to blend with, so all nine copies keep its colour. Their top
// byte must come out as FF although the source has 00 there.
TEST(TesseractArithmetic, BilinearEnlargement) {
    Image one;
    one.width = one.height = 1;
    one.pixels = {0x00336699u};
    const Image nine = ocr::upscaleBilinear(one, 3);
    ASSERT_EQ(nine.width, 3);
    ASSERT_EQ(nine.height, 3);
    for (uint32_t pixel : nine.pixels) EXPECT_EQ(pixel, 0xFF336699u);

    // Black and white side by side: the middle columns blend, the outer ones keep their colour.
    Image pair;
    pair.width = 2;
    pair.height = 1;
    pair.pixels = {0xFF000000u, 0xFFFFFFFFu};
    // Two columns become four, sampled at -0.25, 0.25, 0.75 and 1.25, with the outer two held at
    // the edge. The blends are 63.75 and 191.25, rounded to 64 and 191. The single row is doubled
    // too, which makes eight pixels.
    const Image wide = ocr::upscaleBilinear(pair, 2);
    ASSERT_EQ(wide.pixels.size(), 8u);
    EXPECT_EQ(wide.pixels[0], 0xFF000000u);
    EXPECT_EQ(wide.pixels[1] & 0xFFu, 64u);   // sx 0.25
    EXPECT_EQ(wide.pixels[2] & 0xFFu, 191u);  // sx 0.75
    EXPECT_EQ(wide.pixels[3], 0xFFFFFFFFu);
    EXPECT_TRUE(ocr::upscaleBilinear(Image{}, 3).empty());
}

// The colour moves up by one byte, the source's top byte drops out, and the lowest byte is always
// FF.
TEST(TesseractArithmetic, LeptonicaKeepsRedInTheTopByte) {
    EXPECT_EQ(ocr::leptonicaWord(0x00112233u), 0x112233FFu);  // red 11, green 22, blue 33
    EXPECT_EQ(ocr::leptonicaWord(0xFF0000FFu), 0x0000FFFFu);  // pure blue
}

// Puts the offset last, unlike recognizeTesseract, so that most tests can leave it out.
ocr::ReadResult read(const Image& picture, int pageMode = 11, bool noDictionary = false,
                     const std::string& whitelist = "", Point offset = {}) {
    return ocr::recognizeTesseract(picture, offset, pageMode, noDictionary, whitelist);
}

class TesseractReads : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing engine is reported once
    // with its error.
    void SetUp() override { ASSERT_TRUE(ocr::tesseractReady()) << ocr::tesseractError(); }
};

TEST_F(TesseractReads, StartsFromTheEmbeddedData) {
    EXPECT_EQ(ocr::tesseractOcr().source, ocr::kEmbeddedSource);
    EXPECT_EQ(ocr::tesseractError(), "");
}

TEST_F(TesseractReads, WordsAndWhereTheyStand) {
    const Image picture = renderText({.width = 500, .height = 140, .pointSize = 22,
                                      .texts = {{40, 50, "Invoice total"}, {40, 110, "Shipping address"}}});
    // Stops when the drawing failed, which would otherwise look like a bad read.
    ASSERT_FALSE(picture.empty());
    const ocr::ReadResult result = read(picture, 11, false, "", Point{1000, 2000});
    ASSERT_EQ(result.lines.size(), 2u) << result.text;
    EXPECT_EQ(result.lines[0].text, "Invoice total");
    EXPECT_EQ(result.lines[1].text, "Shipping address");
    EXPECT_EQ(result.text, result.lines[0].text + "\n" + result.lines[1].text);
    EXPECT_GT(result.elapsedMs, 0.0);
    // 22 points at ImageMagick's 72 dpi: capitals about 16 pixels above the baseline.
    const Rect first = result.lines[0].box;
    // Boxes include the offset: 40 + 1000 is 1040, the baseline is 50 + 2000, and the top lies 16
    // above it at 2034. The second line's top is 110 + 2000 - 16, which is 2094.
    EXPECT_NEAR(first.x, 1040, 4);
    EXPECT_NEAR(first.y + first.h, 2050, 7);  // the baseline, give or take a descender
    EXPECT_NEAR(first.y, 2034, 4);
    EXPECT_NEAR(result.lines[1].box.y, 2094, 4);
    for (const ocr::OcrLine& line : result.lines) {
        EXPECT_GT(line.confidence, 0.5f);
        EXPECT_LE(line.confidence, 1.0f);
    }
}

// Blue text on black holds nothing but blue; read in the wrong byte order the text would vanish.
TEST_F(TesseractReads, LightOnDarkAndBlueOnBlack) {
    // White has equal channels and reads the same in any byte order, so only the blue round can
    // reveal a mix-up.
    for (const std::uint32_t ink : {0x0000ffu, 0xffffffu}) {
        const Image picture = renderText({.width = 320, .height = 60, .pointSize = 24, .ink = ink, .paper = 0x000000,
                                          .texts = {{10, 40, "Blue Harbour"}}});
        EXPECT_EQ(read(picture).text, "Blue Harbour") << std::hex << ink;
    }
}

TEST_F(TesseractReads, WhitelistAndPageModes) {
    const Image picture = renderText({.width = 320, .height = 60, .pointSize = 24, .texts = {{10, 40, "Order 4521"}}});
    EXPECT_EQ(read(picture, 7).text, "Order 4521");
    const std::string digits = read(picture, 7, false, "0123456789").text;
    // Searched for rather than compared whole, since the letters of the first word may be forced
    // into digits.
    EXPECT_NE(digits.find("4521"), std::string::npos) << digits;
    // The unsigned char parameter matters: isalpha is undefined for negative char values.
    EXPECT_EQ(std::count_if(digits.begin(), digits.end(), [](unsigned char c) { return std::isalpha(c); }), 0)
        << digits;
    // The whitelist of one read does not carry over to the next.
    EXPECT_EQ(read(picture, 7, true).text, "Order 4521");
    EXPECT_EQ(read(picture, 7).text, "Order 4521");
}

TEST_F(TesseractReads, NothingToReadAndNothingToReadFrom) {
    Image white;
    white.width = 200;
    white.height = 50;
    white.pixels.assign(200 * 50, 0xFFFFFFFFu);
    const ocr::ReadResult blank = read(white);
    EXPECT_TRUE(blank.lines.empty());
    EXPECT_EQ(blank.text, "");
    const ocr::ReadResult none = read(Image{});
    EXPECT_TRUE(none.lines.empty());
    // Exactly zero, unlike a real read, whose time is above zero.
    EXPECT_EQ(none.elapsedMs, 0.0);
}

TEST_F(TesseractReads, TwoThreadsAtOnce) {
    const Image first = renderText({.width = 320, .height = 60, .pointSize = 24, .texts = {{10, 40, "Morning tea"}}});
    const Image second = renderText({.width = 320, .height = 60, .pointSize = 24, .texts = {{10, 40, "Evening walk"}}});
    std::string a, b;
    // Each thread appends to its own string, and a is compared only after join, so the strings
    // need no lock.
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) a += read(first).text + ";";
    });
    // The middle read turns the dictionary off while the other thread is reading, so settings
    // change between calls too.
    for (int i = 0; i < 3; ++i) b += read(second, 11, i == 1).text + ";";
    other.join();
    EXPECT_EQ(a, "Morning tea;Morning tea;Morning tea;");
    EXPECT_EQ(b, "Evening walk;Evening walk;Evening walk;");
}

}  // namespace
}  // namespace vel::test
