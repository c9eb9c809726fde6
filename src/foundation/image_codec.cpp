#include "foundation/image_codec.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <new>
#include <optional>
#include <png.h>

#include "foundation/bitmap_decoders.h"
#include "foundation/image_header.h"
#include "foundation/picture_decoders.h"
#include "platform/system/memory_headroom.h"

// The codec talks to libpng and libjpeg directly: they are small, load in no time, and cover what macros
// store (PNG crops) and what the player writes (PNG and JPEG screenshots). The general image libraries on
// this platform pull in hundreds of shared libraries and would cost the player most of a second at start.
// GIF, TIFF and WebP come from decoders the player loads only when such a picture appears.

namespace vel {

// Pixel words are B, G, R, A bytes in memory on little-endian machines only.
static_assert(std::endian::native == std::endian::little);

namespace {

// The quality the imaging component of the original platform uses when none is asked for (0.9).
constexpr int kDefaultJpegQuality = 90;

bool sizeIsSane(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && height <= kMaxDecodedPixels / width && width <= INT32_MAX &&
           height <= INT32_MAX;
}

bool startsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Below this a picture's buffers are not worth a look at the system's memory figures.
constexpr int64_t kCheckedDecodeBytes = int64_t{64} << 20;

// The bytes a decode holds at its peak beside the finished pixels: a 16-bit PNG is read at 8 bytes a pixel
// before it is scaled down; every other decoder writes straight into the picture.
int64_t workingBytesPerPixel(std::span<const uint8_t> bytes) {
    const bool sixteenBitPng = startsWith(bytes, {0x89, 'P', 'N', 'G'}) && bytes.size() > 24 && bytes[24] == 16;
    return sixteenBitPng ? 8 : 0;
}

// Whether the process can afford to decode a picture of this size, judged before anything is allocated.
// Under a memory limit the allocation would fail (or, within a control group, the kernel would end the
// player), and catching that is a poor second: decoding the 1 GB of a 16384 x 16384 picture that cannot be
// kept still takes seconds. A picture is of use only when its searches can afford about as much again,
// so its buffer must fit into half of what is left.
bool affordable(const ImageHeaderSize& size, std::span<const uint8_t> bytes) {
    const int64_t pixels = size.width * size.height;  // both bounded by sizeIsSane before
    const int64_t decodeBytes = pixels * (4 + workingBytesPerPixel(bytes));
    if (decodeBytes < kCheckedDecodeBytes) return true;
    const std::optional<uint64_t> room = platform::allocatableBytes();
    return !room || static_cast<uint64_t>(decodeBytes + pixels * 4) <= *room;
}

// Frees libpng's reading state however the decode ends (a finished read has freed it already; freeing
// twice is harmless), also when an allocation of ours throws.
struct PngReadGuard {
    png_image& png;
    ~PngReadGuard() { png_image_free(&png); }
};

Image decodePng(std::span<const uint8_t> bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    const PngReadGuard guard{png};
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
    if (!sizeIsSane(png.width, png.height)) return {};
    Image image;
    image.width = static_cast<int32_t>(png.width);
    image.height = static_cast<int32_t>(png.height);
    image.pixels.resize(static_cast<size_t>(png.width) * png.height);
    if ((png.format & PNG_FORMAT_FLAG_LINEAR) == 0) {
        // Every 8-bit layout (grey, palette, with or without alpha) arrives as B, G, R, A; alpha 255 where the
        // file has none. Colour values are kept as stored.
        png.format = PNG_FORMAT_BGRA;
        if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return {};
        return image;
    }
    // 16-bit files: the library would convert them to sRGB for 8-bit output, changing the stored values. Read
    // them unconverted instead (it hands colour premultiplied by alpha) and scale each sample to 8 bits.
    png.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_LINEAR;
    std::vector<uint16_t> wide(image.pixels.size() * 4);
    if (!png_image_finish_read(&png, nullptr, wide.data(), 0, nullptr)) return {};
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint32_t alpha = wide[i * 4 + 3];
        auto channel = [&](int c) -> uint32_t {
            uint32_t value = wide[i * 4 + static_cast<size_t>(c)];
            if (alpha != 0 && alpha != 65535) value = std::min<uint32_t>(65535, (value * 65535 + alpha / 2) / alpha);
            return (value * 255 + 32767) / 65535;
        };
        image.pixels[i] = channel(0) | (channel(1) << 8) | (channel(2) << 16) | (((alpha * 255 + 32767) / 65535) << 24);
    }
    return image;
}

// libjpeg reports fatal errors through a callback that must not return: jump back to the caller.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

// The caller still has to call setjmp itself: the jump target must be a frame that is live when libjpeg fails.
jpeg_error_mgr* quietJpegErrors(JpegError& error) {
    jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
    manager->error_exit = jpegFail;
    manager->emit_message = jpegQuiet;
    manager->output_message = jpegNoOutput;
    return manager;
}

// One CMYK pixel as libjpeg hands it (C, M, Y, K in memory order) as opaque BGRA. Files that carry Adobe's
// marker store the four inks inverted, as Adobe's programs write them.
uint32_t bgraFromCmyk(uint32_t pixel, bool inverted) {
    // How much light each ink lets through: 255 where there is none of it.
    auto light = [&](int index) {
        const uint32_t value = (pixel >> (8 * index)) & 0xFFu;
        return inverted ? value : 255u - value;
    };
    const uint32_t black = light(3);
    auto colour = [&](int index) { return (light(index) * black + 127u) / 255u; };
    return colour(2) | (colour(1) << 8) | (colour(0) << 16) | 0xFF000000u;
}

// Decodes into `image`; kept apart from the C++ objects of the caller because longjmp skips destructors.
bool decodeJpegInto(std::span<const uint8_t> bytes, Image& image) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = quietJpegErrors(error);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !sizeIsSane(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Print-ready JPEGs are CMYK (or YCCK, which libjpeg turns into CMYK): four bytes a pixel like BGRA, so
    // they land in the same buffer and are turned into colours after.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool inverted = cmyk && info.saw_Adobe_marker;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    image.width = static_cast<int32_t>(info.output_width);
    image.height = static_cast<int32_t>(info.output_height);
    try {
        image.pixels.assign(static_cast<size_t>(info.output_width) * info.output_height, 0);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(image.pixels.data() + size_t{info.output_scanline} * info.output_width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (cmyk) {
        for (uint32_t& pixel : image.pixels) pixel = bgraFromCmyk(pixel, inverted);
        return true;
    }
    for (uint32_t& pixel : image.pixels) pixel |= 0xFF000000u;  // JPEG has no alpha
    return true;
}

Image decodeJpeg(std::span<const uint8_t> bytes) {
    Image image;
    if (!decodeJpegInto(bytes, image)) return {};
    return image;
}

bool isTiff(std::span<const uint8_t> bytes) {
    return startsWith(bytes, {'I', 'I', 42, 0}) || startsWith(bytes, {'M', 'M', 0, 42});
}

bool isWebp(std::span<const uint8_t> bytes) {
    return bytes.size() >= 12 && startsWith(bytes, {'R', 'I', 'F', 'F'}) && bytes[8] == 'W' && bytes[9] == 'E' &&
           bytes[10] == 'B' && bytes[11] == 'P';
}

// The most pixels a frame of a GIF, TIFF or WebP may have, by the rule of affordable(). Their headers do not
// bind their frames (a GIF's screen may be 40 x 30 and its frame 16000 x 16000), so the decoders judge each
// frame against this before they allocate it.
int64_t affordableFramePixels() {
    constexpr int64_t unchecked = kCheckedDecodeBytes / 4;
    const std::optional<uint64_t> room = platform::allocatableBytes();
    if (!room) return kMaxDecodedPixels;
    const int64_t fitting = static_cast<int64_t>(std::min<uint64_t>(*room / 8, static_cast<uint64_t>(kMaxDecodedPixels)));
    return std::max(unchecked, fitting);
}

Image decodeWithModule(std::span<const uint8_t> bytes, Image (*PictureDecoders::*which)(std::span<const uint8_t>, int64_t)) {
    const PictureDecoders* decoders = pictureDecoders();
    if (decoders == nullptr) return {};
    return (decoders->*which)(bytes, affordableFramePixels());
}

Image decodeKnownFormat(std::span<const uint8_t> bytes) {
    if (startsWith(bytes, {0x89, 'P', 'N', 'G'})) return decodePng(bytes);
    if (startsWith(bytes, {0xFF, 0xD8, 0xFF})) return decodeJpeg(bytes);
    if (startsWith(bytes, {'B', 'M'})) return decodeBmp(bytes, kMaxDecodedPixels);
    if (startsWith(bytes, {'G', 'I', 'F', '8'})) return decodeWithModule(bytes, &PictureDecoders::gif);
    if (isTiff(bytes)) return decodeWithModule(bytes, &PictureDecoders::tiff);
    if (isWebp(bytes)) return decodeWithModule(bytes, &PictureDecoders::webp);
    if (startsWith(bytes, {'P'})) return decodePnm(bytes, kMaxDecodedPixels);
    return {};
}

std::vector<uint8_t> encodePngUnchecked(const Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) || size == 0) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

// Encodes into a buffer that libjpeg allocates; kept free of C++ objects because of longjmp.
bool encodeJpegInto(const Image& image, int quality, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = quietJpegErrors(error);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;  // the fourth byte is ignored: JPEG drops alpha
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the rows; its interface has no const form.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<uint32_t*>(image.pixels.data() + size_t{info.next_scanline} * info.image_width));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::vector<uint8_t> encodeJpegUnchecked(const Image& image, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encodeJpegInto(image, quality, &buffer, &size);
    std::vector<uint8_t> out;
    if (ok && buffer) out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

std::optional<MissingDecoder> missingDecoder(std::span<const uint8_t> bytes) {
    const char* kind = startsWith(bytes, {'G', 'I', 'F', '8'}) ? "GIF"
                       : isTiff(bytes)                        ? "TIFF"
                       : isWebp(bytes)                        ? "WebP"
                                                              : nullptr;
    if (kind == nullptr) return std::nullopt;
    std::string reason;
    if (pictureDecoders(&reason) != nullptr) return std::nullopt;
    return MissingDecoder{kind, reason.empty() ? "its decoder is not available" : reason};
}

Image decodeImage(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return {};
    if (const auto claimed = readImageHeaderSize(bytes);
        claimed && (!sizeIsSane(claimed->width, claimed->height) || !affordable(*claimed, bytes))) {
        return {};
    }
    // The pictures come from outside: one the header check could not size, or memory that other threads
    // took meanwhile, must still end as an unreadable picture, never as the end of the program.
    try {
        return decodeKnownFormat(bytes);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality) {
    if (image.empty() || image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        return {};
    if (format == ImageFormat::Png) return encodePngUnchecked(image);
    return encodeJpegUnchecked(image, quality >= 1 ? std::clamp(quality, 1, 100) : kDefaultJpegQuality);
}

std::vector<uint8_t> encodeJpeg(const Image& image, int quality) {
    return encodeImage(image, ImageFormat::Jpeg, quality < 2 ? 1 : quality);
}

std::vector<uint8_t> encodePng(const Image& image) { return encodeImage(image, ImageFormat::Png, 0); }

}  // namespace vel
