/*
 * Checks that pictures survive encoding and decoding, that foreign layouts arrive as 32-bit BGRA,
 * and that damaged or oversized input gives an empty image. Most inputs are made with OpenCV or
 * libjpeg directly, or written out byte by byte, so the decoder is not tested only against its own
 * encoder. The header tests read the claimed size without decoding, then show that decodeImage
 * refuses claims above the pixel limit. The small helpers build the input and share no state, so
 * the tests can run in any order.
 */
#include "foundation/image_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "foundation/image_header.h"
#include "support/temp_home.h"

#include <jpeglib.h>

namespace vel {
namespace {

// Packs blue into the lowest byte and alpha into the highest, so bgra(1, 2, 3, 255) is 0xFF030201.
// Each byte is widened to uint32_t before its shift, because a plain uint8_t would be promoted to
// signed int, where 255 << 24 does not fit.
constexpr uint32_t bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return uint32_t{b} | (uint32_t{g} << 8) | (uint32_t{r} << 16) | (uint32_t{a} << 24);
}

// Blue follows x, green follows y and red stays at 200, so swapped channels or axes change the
// pixels. The casts wrap: blue passes 255 at x = 37 (259 becomes 3) and green at y = 52 (260
// becomes 4). Smaller pictures stay smooth, which the JPEG comparison relies on.
Image gradient(int32_t width, int32_t height, uint8_t alpha) {
    Image image;
    image.width = width;
    image.height = height;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            image.pixels.push_back(bgra(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), 200, alpha));
        }
    }
    return image;
}

// Encodes through OpenCV and not through the code under test. A failure is reported with EXPECT,
// since gtest's ASSERT macros need a function that returns void.
std::vector<uint8_t> encodeMat(const char* ext, const cv::Mat& mat) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(cv::imencode(ext, mat, out)) << ext;
    return out;
}

TEST(ImageCodec, RefusesWhatIsNotAPicture) {
    EXPECT_TRUE(decodeImage({}).empty());
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    EXPECT_TRUE(decodeImage(text).empty());
    std::vector<uint8_t> png = encodePng(gradient(8, 8, 255));
    // The PNG signature takes 8 bytes and the IHDR chunk 25, so 40 bytes keep the size readable
    // and end inside the next chunk.
    png.resize(40);  // header intact, pixel data cut off
    const Image truncated = decodeImage(png);
    EXPECT_TRUE(truncated.empty());
    // A failed decode must not leave the size from the header behind, or a caller could take it
    // for a picture of 8 x 8.
    EXPECT_EQ(truncated.width, 0);
    EXPECT_TRUE(encodePng(Image{}).empty());
    EXPECT_TRUE(encodeJpeg(Image{}, 90).empty());
}

TEST(ImageCodec, PngKeepsEveryByteIncludingTransparency) {
    Image image = gradient(13, 9, 255);
    // A fully transparent pixel with a colour of its own. Multiplying colour by alpha on the way
    // would turn it into zeros, so this pixel shows that the bytes pass through unchanged.
    image.pixels[0] = bgra(10, 20, 30, 0);
    image.pixels[5] = bgra(1, 2, 3, 128);
    const Image back = decodeImage(encodePng(image));
    ASSERT_EQ(back.width, 13);
    ASSERT_EQ(back.height, 9);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(ImageCodec, JpegDropsAlphaAndStaysClose) {
    // Alpha is 0 everywhere, yet the colours must come through and every pixel must come back
    // opaque. JPEG has no alpha, so the input value is dropped and not blended in.
    const Image image = gradient(32, 16, 0);
    const Image back = decodeImage(encodeJpeg(image, 100));
    ASSERT_EQ(back.width, 32);
    ASSERT_EQ(back.height, 16);
    for (size_t i = 0; i < back.pixels.size(); ++i) {
        ASSERT_EQ(back.pixels[i] >> 24, 255u) << i;
        for (int shift : {0, 8, 16}) {
            const int got = static_cast<int>((back.pixels[i] >> shift) & 0xFF);
            const int want = static_cast<int>((image.pixels[i] >> shift) & 0xFF);
            // JPEG is lossy even at quality 100, through rounding and the colour conversion, so
            // each channel may be off by up to 12.
            ASSERT_NEAR(got, want, 12) << "pixel " << i << " shift " << shift;
        }
    }
}

TEST(ImageCodec, JpegQualityIsClampedToOneToHundred) {
    const Image image = gradient(64, 64, 255);
    const auto lowest = encodeJpeg(image, 1);
    ASSERT_FALSE(lowest.empty());
    // Comparing whole files works because the same picture at the same quality gives the same
    // bytes. 0 and -5 must act like 1, and 150 like 100.
    EXPECT_EQ(encodeJpeg(image, 0), lowest);
    EXPECT_EQ(encodeJpeg(image, -5), lowest);
    EXPECT_EQ(encodeJpeg(image, 150), encodeJpeg(image, 100));
    // Guards the comparisons above: if quality were ignored, they would all hold trivially.
    EXPECT_LT(lowest.size(), encodeJpeg(image, 100).size());
    // The common body with no quality leaves the encoder's default instead of the lowest quality.
    EXPECT_NE(encodeImage(image, ImageFormat::Jpeg, 0), lowest);
}

TEST(ImageCodec, OtherLayoutsArriveAsOpaqueEightBitBgra) {
    cv::Mat grey(3, 4, CV_8UC1, cv::Scalar(77));
    // 16-bit samples must be scaled to 8 bits and not cut to their low byte: 65535 becomes 255 and
    // 32896, which is 128 * 257, becomes 128.
    cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(65535, 0, 32896));
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    struct Case {
        const char* ext;
        cv::Mat mat;
        // The matrices are filled with one colour, so the first pixel stands for the whole
        // picture.
        uint32_t firstPixel;
    };
    const Case cases[] = {
        {".png", grey, bgra(77, 77, 77, 255)}, {".png", deep, bgra(255, 0, 128, 255)},
        {".bmp", bgr, bgra(1, 2, 3, 255)},     {".ppm", bgr, bgra(1, 2, 3, 255)},
        {".pgm", grey, bgra(77, 77, 77, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const Image image = decodeImage(encodeMat(c.ext, c.mat));
        ASSERT_EQ(image.width, c.mat.cols);
        ASSERT_EQ(image.height, c.mat.rows);
        ASSERT_EQ(image.pixels.size(), static_cast<size_t>(c.mat.cols * c.mat.rows));
        EXPECT_EQ(image.pixels[0], c.firstPixel);
    }
}

// A CMYK JPEG of one ink mix (C, M, Y, K as stored), with or without Adobe's marker; libjpeg writes the bytes
// as given, so the test chooses the inversion that the marker stands for.
std::vector<uint8_t> cmykJpeg(int width, int height, std::array<uint8_t, 4> inks, bool adobeMarker) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. The buffer
    // then belongs to this function and is released with free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that must be set first. This call also decides on
    // the Adobe marker by itself, so the marker can only be chosen afterwards.
    jpeg_set_defaults(&info);
    info.write_Adobe_marker = adobeMarker;
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row of width * 4 samples serves for every line of the picture, since the colour is the
    // same throughout.
    std::vector<JSAMPLE> row;
    for (int x = 0; x < width; ++x) row.insert(row.end(), inks.begin(), inks.end());
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after jpeg_finish_compress. Destroying the compressor does
    // not release this memory, so it is still valid to copy here.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Print-ready JPEGs are CMYK; Adobe's programs (and those following them) store the inks inverted and say so
// with their marker.
TEST(ImageCodec, CmykJpegsArriveAsTheirColours) {
    struct Case {
        std::array<uint8_t, 4> inks;
        bool adobeMarker;
        uint32_t colour;
    };
    // Without the marker a sample is the amount of ink: red is (255 - C) * (255 - K) / 255, so no
    // cyan and no black give 255. With the marker a sample is what the ink leaves over: in the
    // third row 255 * 127 / 255 = 127 for each channel.
    const Case cases[] = {
        {{0, 255, 255, 0}, false, bgra(0, 0, 255, 255)},      // magenta and yellow: red
        {{255, 0, 0, 255}, true, bgra(0, 0, 255, 255)},       // the same, inverted
        {{255, 255, 255, 127}, true, bgra(127, 127, 127, 255)},  // half black
        {{255, 0, 255, 0}, false, bgra(0, 255, 0, 255)},      // cyan and yellow: green
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.inks) + (c.adobeMarker ? " adobe" : ""));
        const Image image = decodeImage(cmykJpeg(16, 8, c.inks, c.adobeMarker));
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 8);
        for (int shift : {0, 8, 16, 24}) {
            // Pixel 37 lies at x 5, y 2 of the 16-wide picture, away from the corner. The margin
            // of 3 allows for JPEG rounding.
            EXPECT_NEAR(static_cast<int>((image.pixels[37] >> shift) & 0xFF), static_cast<int>((c.colour >> shift) & 0xFF),
                        3)
                << "shift " << shift;
        }
    }
}

TEST(ImageCodec, DamagedBitmapsAreRefused) {
    const cv::Mat bgr(4, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    for (const char* ext : {".bmp", ".ppm"}) {
        std::vector<uint8_t> bytes = encodeMat(ext, bgr);
        ASSERT_FALSE(decodeImage(bytes).empty()) << ext;
        // A BMP row of five pixels takes 15 bytes and is padded to 16, so cutting five bytes
        // reaches past the padding into real pixels. The PPM has no padding and loses pixels at
        // once.
        bytes.resize(bytes.size() - 5);  // pixel rows cut short
        EXPECT_TRUE(decodeImage(bytes).empty()) << ext;
    }
}

TEST(ImageHeader, ReadsTheClaimedSizeOfEachFormat) {
    // 23 rows and 41 columns: the two differ, so a reader that swaps width and height is caught.
    const cv::Mat mat(23, 41, CV_8UC3, cv::Scalar(9, 8, 7));
    for (const char* ext : {".png", ".jpg", ".bmp", ".tiff", ".ppm", ".pgm", ".webp"}) {
        SCOPED_TRACE(ext);
        cv::Mat input = mat;
        if (std::string_view(ext) == ".pgm") {
            // PGM stores grey only, so this format gets a matrix with one channel of the same
            // size.
            input = cv::Mat(23, 41, CV_8UC1, cv::Scalar(3));
        }
        const std::vector<uint8_t> bytes = encodeMat(ext, input);
        const auto size = readImageHeaderSize(bytes);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 41);
        EXPECT_EQ(size->height, 23);
        // Every cut-off header must be read without running past the end (checked under ASan).
        for (size_t n = 0; n < std::min<size_t>(bytes.size(), 400); ++n) {
            (void)readImageHeaderSize(std::span(bytes.data(), n));
        }
    }
}

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

TEST(ImageHeader, OversizedClaimsAreRefusedBeforeDecoding) {
    // 20000 x 20000 is above 2^28 pixels; 16384 x 16384 is exactly the limit.
    const std::vector<uint8_t> hugePng =
        bytesOf({0x89, 'P', 'N', 'G',  13,   10, 26, 10,   0,    0, 0, 13, 'I', 'H', 'D',
                 'R',  0,   0,   0x4E, 0x20, 0,  0,  0x4E, 0x20, 8, 6, 0,  0,   0});
    const std::vector<uint8_t> hugeGif = bytesOf({'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    // The extended WebP header stores width and height minus one in 24 bits each, so three 0xFF
    // bytes mean 16777215 + 1 = 1 << 24.
    const std::vector<uint8_t> hugeWebp =
        bytesOf({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E',  'B',  'P',  'V',  'P',  '8',
                 'X', 10,  0,   0,   0, 0, 0, 0, 0,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The size sits in the frame header 0xFFC2, behind a segment of length 4 that must be skipped
    // by its length. Height comes before width there.
    const std::vector<uint8_t> hugeJpeg = bytesOf(
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xFF, 0xC2, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0});
    // A comment line stands between "P6" and the size, so the reader has to skip it to reach the
    // numbers.
    const std::vector<uint8_t> hugePnm = {'P', '6', '\n', '#', ' ', 'x', '\n', '9', '9', '9', '9', '9',
                                          ' ', '9', '9',  '9', '9', '9', '\n', '2', '5', '5', '\n'};
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        // 64 bits wide, because products of these sizes leave the 32-bit range: 99999 * 99999 is
        // 9999800001.
        int64_t width;
        int64_t height;
    };
    const Case cases[] = {
        {"png", hugePng, 20000, 20000},   {"gif", hugeGif, 65535, 65535}, {"webp", hugeWebp, 1 << 24, 1 << 24},
        {"jpeg", hugeJpeg, 65535, 65535}, {"pnm", hugePnm, 99999, 99999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = readImageHeaderSize(c.bytes);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
        EXPECT_TRUE(decodeImage(c.bytes).empty());
    }
}

}  // namespace
}  // namespace vel
