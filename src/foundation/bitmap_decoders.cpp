/*
 * Turns raw picture bytes into an Image of packed pixels without any image library. Both decoders
 * work in the same order: check the signature, read the header, bound the size with sane(), prove
 * that the sample data lies inside the input, and only then allocate and convert. The per-pixel
 * loops rely on those earlier checks and read without testing bounds again. Any failed check
 * returns an empty Image, never a partly filled one. The functions share no state, so calls do not
 * affect each other.
 */
#include "foundation/bitmap_decoders.h"

#include <charconv>

namespace vel {

namespace {

// Builds the value from its highest byte down, so the bytes 0x18 0x00 read with size 2 give 0x0018
// = 24. It does not check bounds: the caller must have shown that at + size lies within bytes.
uint32_t readLe(std::span<const uint8_t> bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

uint32_t bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | (g << 8) | (r << 16) | (a << 24); }

// Dividing the limit instead of multiplying the sides keeps the test free of overflow, and width
// >= 1 is tested first so that the division is never by zero. With a limit of 100 and a width of
// 30, heights up to 3 pass.
bool sane(int64_t width, int64_t height, int64_t maxPixels) {
    return width >= 1 && height >= 1 && height <= maxPixels / width;
}

}  // namespace

Image decodeBmp(std::span<const uint8_t> bytes, int64_t maxPixels) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return {};
    const uint32_t dataOffset = readLe(bytes, 10, 4);
    const uint32_t headerSize = readLe(bytes, 14, 4);
    // The sum is made in 64 bits because a header size near the 32-bit limit would otherwise wrap
    // round and pass.
    if (headerSize < 40 || 14 + static_cast<uint64_t>(headerSize) > bytes.size()) return {};
    const int64_t width = static_cast<int32_t>(readLe(bytes, 18, 4));
    // The sign carries the row order, so the field goes through int32_t before it is widened; in
    // 64 bits even the lowest int32 can be negated below.
    const int64_t signedHeight = static_cast<int32_t>(readLe(bytes, 22, 4));
    const uint32_t bits = readLe(bytes, 28, 2);
    const uint32_t compression = readLe(bytes, 30, 4);
    const bool topDown = signedHeight < 0;
    const int64_t height = topDown ? -signedHeight : signedHeight;
    if (!sane(width, height, maxPixels)) return {};
    // BI_RGB, or BI_BITFIELDS with the standard masks of a 32-bit bitmap.
    bool hasAlpha = false;
    if (compression == 3 && bits == 32 && headerSize >= 56) {
        // The masks must match the pixel layout of Image, since the 32-bit words are copied
        // without moving channels. A header of 56 bytes ends at offset 70, so all four mask reads
        // are in range.
        if (readLe(bytes, 54, 4) != 0x00FF0000 || readLe(bytes, 58, 4) != 0x0000FF00 || readLe(bytes, 62, 4) != 0x000000FF)
            return {};
        hasAlpha = readLe(bytes, 66, 4) == 0xFF000000;
    } else if (compression != 0) {
        return {};
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return {};

    std::vector<uint32_t> palette;
    if (bits <= 8) {
        uint32_t colours = readLe(bytes, 46, 4);
        // A count of zero, or one too large for the depth, means the full table: 16 entries at 4
        // bits, 256 at 8.
        if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
        const uint64_t paletteAt = 14 + static_cast<uint64_t>(headerSize);
        if (paletteAt + uint64_t{colours} * 4 > bytes.size()) return {};
        // An entry's bytes are blue, green, red and a fourth that is overwritten with full alpha,
        // so the word is already a finished pixel.
        for (uint32_t i = 0; i < colours; ++i) palette.push_back(readLe(bytes, paletteAt + i * 4, 4) | 0xFF000000u);
    }

    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes.
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // The offset is tested first so that the subtraction cannot wrap.
    if (dataOffset > bytes.size() || rowBytes * static_cast<uint64_t>(height) > bytes.size() - dataOffset) return {};

    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.pixels.resize(static_cast<size_t>(width * height));
    for (int64_t row = 0; row < height; ++row) {
        // Image rows run from the top, so a bottom-up file is read from its last row: with height
        // 3, row 0 comes from stored row 2.
        const uint64_t source = dataOffset + rowBytes * static_cast<uint64_t>(topDown ? row : height - 1 - row);
        uint32_t* target = image.pixels.data() + row * width;
        for (int64_t x = 0; x < width; ++x) {
            if (bits == 32) {
                const uint32_t pixel = readLe(bytes, source + x * 4, 4);
                target[x] = hasAlpha ? pixel : (pixel | 0xFF000000u);
            } else if (bits == 24) {
                const size_t at = source + x * 3;
                target[x] = bgra(bytes[at], bytes[at + 1], bytes[at + 2], 255);
            } else {
                const uint64_t bit = static_cast<uint64_t>(x) * bits;
                const uint32_t byte = bytes[source + bit / 8];
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8
                // and shifts by 4 (upper half of the second byte), while x = 3 shifts by 0.
                const uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // The palette may hold fewer colours than the depth can address; an index past it
                // rejects the whole picture.
                if (index >= palette.size()) return {};
                target[x] = palette[index];
            }
        }
    }
    return image;
}

Image decodePnm(std::span<const uint8_t> bytes, int64_t maxPixels) {
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return {};
    const bool colour = bytes[1] == '6';
    size_t at = 2;
    // Filled in file order: width, height, largest sample value.
    int64_t fields[3] = {0, 0, 0};
    for (int64_t& field : fields) {
        // White space and comments separate the header's numbers.
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n') {
                ++at;
            } else {
                break;
            }
        }
        const char* begin = reinterpret_cast<const char*>(bytes.data()) + at;
        const char* end = reinterpret_cast<const char*>(bytes.data()) + bytes.size();
        auto result = std::from_chars(begin, end, field);
        // A missing or unreadable number ends the decode. A minus sign does parse, and the range
        // checks below refuse the negative value.
        if (result.ec != std::errc() || result.ptr == begin) return {};
        at += static_cast<size_t>(result.ptr - begin);
    }
    ++at;  // the single white-space byte before the samples
    const int64_t width = fields[0], height = fields[1], maxValue = fields[2];
    if (!sane(width, height, maxPixels) || maxValue < 1 || maxValue > 65535) return {};
    const int sampleBytes = maxValue > 255 ? 2 : 1;
    const int channels = colour ? 3 : 1;
    const uint64_t need = static_cast<uint64_t>(width * height) * channels * sampleBytes;
    // The step past the separator can leave at one beyond the end, so this is tested before the
    // subtraction.
    if (at > bytes.size() || need > bytes.size() - at) return {};

    auto sample = [&](uint64_t index) -> uint32_t {
        const size_t p = at + index * sampleBytes;
        // Two-byte samples are stored high byte first, unlike the fields that readLe handles.
        const uint32_t raw = sampleBytes == 2 ? (uint32_t{bytes[p]} << 8) | bytes[p + 1] : bytes[p];
        // Rescales to 255, adding half the divisor to round: with a maximum of 100, a raw 50 gives
        // (12750 + 50) / 100 = 128.
        return static_cast<uint32_t>((raw * 255 + static_cast<uint32_t>(maxValue) / 2) / static_cast<uint32_t>(maxValue));
    };
    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.pixels.resize(static_cast<size_t>(width * height));
    for (uint64_t i = 0; i < image.pixels.size(); ++i) {
        if (colour)
            image.pixels[i] = bgra(sample(i * 3 + 2), sample(i * 3 + 1), sample(i * 3), 255);
        else {
            const uint32_t grey = sample(i);
            image.pixels[i] = bgra(grey, grey, grey, 255);
        }
    }
    return image;
}

}  // namespace vel
