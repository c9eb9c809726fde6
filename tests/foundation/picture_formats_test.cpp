// GIF, TIFF and WebP through the codec, with files that ImageMagick writes at test time: an encoder that
// shares no code with the decoders. And pictures that the process cannot afford to decode.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/image_codec.h"
#include "support/large_pictures.h"
#include "support/program_run.h"
#include "support/temp_home.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

// A few distinct colours (so a GIF palette holds them exactly) that differ between the two frames.
Image frame(int32_t width, int32_t height, uint32_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    for (int32_t i = 0; i < width * height; ++i) {
        const uint32_t k = (static_cast<uint32_t>(i) * 7 + seed) % 11;
        image.pixels.push_back(bgra(k * 23, 255 - k * 20, (k * 97 + seed) % 256, 255));
    }
    return image;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PictureFormats : public testing::Test {
protected:
    // Writes `frames` as PNG files and has ImageMagick turn them into one file of the wanted format.
    std::vector<uint8_t> convert(const std::vector<Image>& frames, const std::string& name,
                                 const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"/usr/bin/convert"};
        for (size_t i = 0; i < frames.size(); ++i) {
            const fs::path png = dir_ / ("frame" + std::to_string(i) + ".png");
            const std::vector<uint8_t> bytes = encodePng(frames[i]);
            std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
            args.push_back(png.string());
        }
        args.insert(args.end(), options.begin(), options.end());
        args.push_back((dir_ / name).string());
        EXPECT_EQ(test::runProgramForOutput(args).exitCode, 0) << "ImageMagick could not write " << name;
        return readBytes(dir_ / name);
    }

    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_ = test::makeTempDir("vel-pictures");
};

TEST_F(PictureFormats, FirstFrameOfEachFormatDecodesExactly) {
    const Image first = frame(7, 5, 3);
    const Image second = frame(7, 5, 8);
    struct Case {
        std::string name;
        std::vector<Image> frames;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"still.gif", {first}, {}},
        {"animation.gif", {first, second}, {"-delay", "10"}},
        {"pages.tiff", {first, second}, {}},
        {"pages-lzw.tiff", {first, second}, {"-compress", "lzw"}},
        // Rows come as stored: the orientation tag turns nothing.
        {"bottom-up-tag.tiff", {first}, {"-orient", "BottomLeft"}},
        {"mirrored-tag.tiff", {first}, {"-orient", "TopRight"}},
        {"lossless.webp", {first}, {"-define", "webp:lossless=true"}},
        {"animation.webp", {first, second}, {"-define", "webp:lossless=true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image decoded = decodeImage(convert(c.frames, c.name, c.options));
        ASSERT_EQ(decoded.width, 7);
        ASSERT_EQ(decoded.height, 5);
        EXPECT_EQ(decoded.pixels, first.pixels);
    }
}

TEST_F(PictureFormats, TransparencyAndLossyWebp) {
    Image picture = frame(6, 4, 1);
    picture.pixels[0] = bgra(0, 0, 0, 0);
    for (const char* name : {"clear.gif", "clear.tiff", "clear.webp"}) {
        SCOPED_TRACE(name);
        const Image decoded = decodeImage(convert({picture}, name, {"-define", "webp:lossless=true"}));
        ASSERT_EQ(decoded.pixels.size(), picture.pixels.size());
        EXPECT_EQ(decoded.pixels[0] >> 24, 0u);
        EXPECT_EQ(std::vector(decoded.pixels.begin() + 1, decoded.pixels.end()),
                  std::vector(picture.pixels.begin() + 1, picture.pixels.end()));
    }
    // Lossy WebP: the size and opaque alpha are exact, colours only close.
    const Image flat = frame(16, 16, 0);
    const Image lossy = decodeImage(convert({flat}, "lossy.webp", {"-quality", "90"}));
    ASSERT_EQ(lossy.width, 16);
    ASSERT_EQ(lossy.height, 16);
    for (uint32_t pixel : lossy.pixels) ASSERT_EQ(pixel >> 24, 255u);
}

// Damaged files from outside: every cut and a garbled body are refused without a crash (and, under the
// address sanitizer, without reading past the bytes).
TEST_F(PictureFormats, TruncatedAndGarbledFilesAreRefused) {
    const Image picture = frame(40, 30, 5);
    for (const char* name : {"cut.gif", "cut.tiff", "cut.webp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = convert({picture}, name, {"-define", "webp:lossless=true"});
        ASSERT_FALSE(decodeImage(whole).empty());
        for (size_t size = 0; size < whole.size(); size += 1 + size / 16) {
            // A cut through the first half loses pixels or the layout; near the end it may only lose tags
            // that play no part, so there the decode only has to survive.
            const Image cut = decodeImage(std::span(whole.data(), size));
            if (size < whole.size() / 2) {
                EXPECT_TRUE(cut.empty()) << "cut at " << size;
            }
        }
        std::vector<uint8_t> garbled = whole;
        for (size_t i = 16; i < garbled.size(); ++i) garbled[i] = static_cast<uint8_t>(i * 131);
        (void)decodeImage(garbled);  // may or may not read as some picture; must not crash
    }
}

// A GIF whose 1 x 1 screen holds one 16384 x 16384 frame: the header check sees a harmless size, so only
// the decoder learns what the picture would cost. Under a memory limit that allocation fails; the picture
// is unreadable and the program goes on.
TEST(PictureMemory, AnAllocationThatFailsGivesAnEmptyPicture) {
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen, 2-colour table
                                      0, 0, 0, 255, 255, 255,                                 // the table
                                      ',', 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0,                   // 16384 x 16384 frame
                                      2, 2, 0x4C, 0x01, 0, ';'};                               // a little LZW data
    test::ScopedAddressSpaceLimit limit(uint64_t{256} << 20);
    if (!limit.ok()) GTEST_SKIP() << "no address-space limit under the address sanitizer";
    EXPECT_TRUE(decodeImage(gif).empty());
}

// A 35-byte GIF that states a 40 x 30 screen and carries one 16000 x 16000 frame (1 GB decoded) is refused
// as an honest 16000 x 16000 picture is, before the frame's memory is touched: under a limit that leaves
// 1.5 GB, an allocation of that size would still succeed and take the memory it names.
TEST(PictureMemory, AFrameLargerThanItsScreenIsJudgedBeforeItIsAllocated) {
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 40, 0, 30, 0, 0x80, 0, 0,  // screen, 2-colour table
                                      0, 0, 0, 255, 255, 255,                                   // the table
                                      ',', 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0,               // 16000 x 16000 frame
                                      2, 2, 0x4C, 0x01, 0, ';'};                                 // a little LZW data
    ASSERT_EQ(gif.size(), 35u);
    test::ScopedAddressSpaceLimit limit(uint64_t{1500} << 20);
    if (!limit.ok()) GTEST_SKIP() << "no address-space limit under the address sanitizer";
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(decodeImage(gif).empty());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "peak resident memory grew by kB";
}

// A picture whose decoded buffer would not fit the memory left is refused before decoding; one that fits
// under the same limit decodes. Both are 1-bit PNGs of a few kilobytes.
TEST(PictureMemory, PicturesThatCannotBeAffordedAreRefusedUpFront) {
    const std::vector<uint8_t> huge = test::whiteOneBitPng(16384, 16384);  // 1 GiB decoded
    const std::vector<uint8_t> large = test::whiteOneBitPng(4096, 4096);   // 64 MiB decoded
    test::ScopedAddressSpaceLimit limit(uint64_t{768} << 20);
    if (!limit.ok()) GTEST_SKIP() << "no address-space limit under the address sanitizer";
    EXPECT_TRUE(decodeImage(huge).empty());
    const Image fits = decodeImage(large);
    ASSERT_EQ(fits.width, 4096);
    EXPECT_EQ(fits.pixels.back(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vel
