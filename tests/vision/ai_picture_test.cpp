/*
 * Checks how preparePicture turns a picture into a file under a byte limit: PNG first, then JPEG
 * at falling quality, then a smaller picture, then a refusal. Pictures are built in memory, mostly
 * from noise, and limits are derived from sizes that encodePng and encodeJpeg give for the same
 * picture, so few file sizes are written down. The fixture keeps the outputs and collects Info log
 * lines, because the wording of the log is part of what is checked.
 */
#include "vision/ai_picture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/image_codec.h"
#include "foundation/logger.h"

namespace vel::vision {
namespace {

// Seeded noise: compresses badly, so small pictures already produce large files.
Image noise(int32_t width, int32_t height, uint32_t seed = 7) {
    std::mt19937 random(seed);
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The top byte is forced to opaque and only 24 random bits are used, so a lossless round trip
    // can be compared pixel for pixel.
    for (uint32_t& pixel : image.pixels) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
    return image;
}

bool isPng(const std::vector<uint8_t>& bytes) { return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P'; }
bool isJpeg(const std::vector<uint8_t>& bytes) { return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

// Whole kilobytes, rounded down: 2047 bytes give "1". The expected log texts rely on the same
// rounding.
std::string kb(size_t bytes) { return std::to_string(bytes / 1024); }

bool endsWith(const std::string& text, const std::string& tail) {
    // The length test must come first, since the unsigned subtraction would wrap around for a tail
    // longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class PreparePictureTest : public testing::Test {
protected:
    void SetUp() override {
        clearLogSinks();
        // The sink captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        addLogSink([this](LogLevel level, const std::string& line) {
            if (level == LogLevel::Info) infoLines.push_back(line);
        });
    }
    void TearDown() override { clearLogSinks(); }

    std::vector<std::string> infoLines;
    std::vector<uint8_t> bytes;
    std::string error;
    // Starts at -1, which no real picture has, so a size that was never written shows up in the
    // checks.
    int32_t sentWidth = -1;
    int32_t sentHeight = -1;
};

TEST_F(PreparePictureTest, SmallPictureGoesAsLosslessPng) {
    const Image picture = noise(40, 30);
    ASSERT_TRUE(preparePicture(picture, bytes, error, 0, &sentWidth, &sentHeight));
    EXPECT_TRUE(isPng(bytes));
    EXPECT_EQ(decodeImage(bytes).pixels, picture.pixels);
    EXPECT_EQ(sentWidth, 40);
    EXPECT_EQ(sentHeight, 30);
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(infoLines.empty());
}

TEST_F(PreparePictureTest, EmptyPictureIsRefused) {
    // Leftovers from an earlier call: a refusal must replace the old error and empty the old
    // bytes.
    bytes = {1, 2, 3};
    error = "old";
    EXPECT_FALSE(preparePicture(Image{}, bytes, error));
    EXPECT_EQ(error, "There was nothing to look at.");
    EXPECT_TRUE(bytes.empty());
}

TEST_F(PreparePictureTest, LadderTakesTheFirstJpegQualityThatFits) {
    const Image picture = noise(200, 150);
    const size_t pngSize = encodePng(picture).size();
    const std::vector<uint8_t> q98 = encodeJpeg(picture, 98);
    const std::vector<uint8_t> q92 = encodeJpeg(picture, 92);
    // These two checks make the limit below meaningful: at exactly the quality-92 size, both the
    // PNG and quality 98 are too large.
    ASSERT_GT(pngSize, q98.size());
    ASSERT_GT(q98.size(), q92.size());

    // A limit of exactly the quality-92 size: fitting means "not above the limit".
    ASSERT_TRUE(preparePicture(picture, bytes, error, static_cast<int64_t>(q92.size()), &sentWidth, &sentHeight));
    EXPECT_EQ(bytes, q92);
    EXPECT_EQ(sentWidth, 200);
    EXPECT_EQ(sentHeight, 150);
    ASSERT_EQ(infoLines.size(), 1u);
    // The limit is far below one megabyte, so the message shows it as 0 MB.
    EXPECT_TRUE(endsWith(infoLines[0], kb(pngSize) + " KB as PNG, over the 0 MB limit - sent as JPEG quality 92 at " +
                                           kb(q92.size()) + " KB, full resolution."))
        << infoLines[0];
}

TEST_F(PreparePictureTest, LargePictureIsShrunkUntilItFits) {
    const Image picture = noise(1200, 1000);
    const size_t pngSize = encodePng(picture).size();
    // Two fifths of the quality-75 size: a 500,000 byte file would give a limit of 200,000, so
    // that quality cannot fit at full resolution.
    const size_t limit = encodeJpeg(picture, 75).size() * 2 / 5;

    ASSERT_TRUE(preparePicture(picture, bytes, error, static_cast<int64_t>(limit), &sentWidth, &sentHeight)) << error;
    EXPECT_TRUE(isJpeg(bytes));
    EXPECT_LE(bytes.size(), limit);
    const Image sent = decodeImage(bytes);
    EXPECT_EQ(sent.width, sentWidth);
    EXPECT_EQ(sent.height, sentHeight);
    EXPECT_LT(sentWidth, 1200);
    EXPECT_GE(sentWidth, 1200 / 5);  // never below a fifth a side in one pass
    // 1200 / 1000 is 1.2; the tolerance allows for sides rounded to whole pixels.
    EXPECT_NEAR(static_cast<double>(sentWidth) / sentHeight, 1.2, 0.01);
    ASSERT_EQ(infoLines.size(), 1u);
    const std::string expected = "1200x1000 (" + kb(pngSize) + " KB), too large even compressed - scaled to " +
                                 std::to_string(sentWidth) + "x" + std::to_string(sentHeight) + " (" +
                                 kb(bytes.size()) + " KB). Give the step a region= to ask about a smaller area.";
    EXPECT_TRUE(endsWith(infoLines[0], expected)) << infoLines[0];
}

TEST_F(PreparePictureTest, TooLargeWhenShrinkingCannotHelp) {
    const std::string advice =
        "That picture is too large to send. Give the step a region= to ask about a smaller area.";
    // 120,000 pixels: at or under the shrinking floor, so the JPEG ladder is the last resort.
    const Image small = noise(400, 300);
    EXPECT_FALSE(preparePicture(small, bytes, error, static_cast<int64_t>(encodeJpeg(small, 75).size() / 2)));
    EXPECT_EQ(error, advice);
    // Shrinking runs, but one pass already takes it under the floor while still far over the limit.
    const Image large = noise(1200, 1000);
    // A fifth a side would be 240x200, or 48,000 pixels, well under the 120,000 of the small
    // picture above.
    EXPECT_FALSE(preparePicture(large, bytes, error, 1000));
    EXPECT_EQ(error, advice);
}

TEST_F(PreparePictureTest, LimitNeverExceedsThreeMebibytes) {
    const Image picture = noise(1200, 1000);
    // The PNG must be over the ceiling, or it would be sent as it is and the JPEG checks would
    // fail. Noise of 1,200,000 pixels carries 3,600,000 random colour bytes, more than three
    // mebibytes (3,145,728).
    ASSERT_GT(encodePng(picture).size(), size_t{kAiPictureLimitBytes});
    // Zero stands for no limit of the caller's own, and 100 MiB is above the ceiling; both must
    // end at the ceiling.
    for (const int64_t limit : {int64_t{0}, int64_t{100} << 20}) {
        ASSERT_TRUE(preparePicture(picture, bytes, error, limit, &sentWidth, &sentHeight)) << limit;
        EXPECT_TRUE(isJpeg(bytes)) << limit;
        EXPECT_LE(bytes.size(), size_t{kAiPictureLimitBytes}) << limit;
        EXPECT_EQ(sentWidth, 1200) << limit;  // the ladder was enough
    }
}

TEST_F(PreparePictureTest, ShortSideLimitShrinksFirst) {
    const Image picture = noise(400, 200);
    // The short side goes from 200 to 100, so the long side is halved too, from 400 to 200.
    ASSERT_TRUE(preparePicture(picture, bytes, error, 0, &sentWidth, &sentHeight, 100));
    EXPECT_TRUE(isPng(bytes));
    const Image sent = decodeImage(bytes);
    EXPECT_EQ(sent.width, 200);
    EXPECT_EQ(sent.height, 100);
    EXPECT_EQ(sentWidth, 200);
    EXPECT_EQ(sentHeight, 100);
    ASSERT_EQ(infoLines.size(), 1u);
    EXPECT_TRUE(endsWith(infoLines[0], "400x200 to 200x100 before sending.")) << infoLines[0];
}

TEST_F(PreparePictureTest, FixedQualityReplacesThePngOnlyWhenSmaller) {
    const Image busy = noise(200, 150);
    // The size outputs may be null. The 0 before the quality leaves the short side unlimited.
    ASSERT_TRUE(preparePicture(busy, bytes, error, 0, nullptr, nullptr, 0, 50));
    EXPECT_EQ(bytes, encodeJpeg(busy, 50));

    // A flat picture: its PNG is tinier than any JPEG.
    Image flat = busy;
    // One colour everywhere reverses the size order, so the same quality setting must now keep the
    // PNG.
    std::fill(flat.pixels.begin(), flat.pixels.end(), 0xFF336699u);
    ASSERT_TRUE(preparePicture(flat, bytes, error, 0, nullptr, nullptr, 0, 50));
    EXPECT_TRUE(isPng(bytes));
    EXPECT_TRUE(infoLines.empty());
}

}  // namespace
}  // namespace vel::vision
