/*
 * Finds the width and height a picture file claims by reading its header bytes in place, so
 * nothing is decoded or allocated. readImageHeaderSize wraps the bytes in a Reader and tries one
 * format reader after another; the first that yields a size ends the search. A reader gives
 * nothing both for a foreign signature and for a header it cannot follow, so the search then
 * simply goes on. The sizes are passed on as claimed, zero included, so callers must judge them.
 */
#include "foundation/image_header.h"

#include <cstdlib>
#include <cstring>

namespace vel {
namespace {

// The number accessors index the span without a check, so a format reader has to prove the range
// with has() or startsWith() first.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Compares by subtraction because offset + count could wrap around for a huge offset and
    // appear to fit.
    bool has(size_t offset, size_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }
    bool startsWith(size_t offset, const char* text) const {
        const size_t n = std::strlen(text);
        return has(offset, n) && std::memcmp(bytes_.data() + offset, text, n) == 0;
    }
    uint8_t u8(size_t offset) const { return bytes_[offset]; }
    uint32_t be16(size_t o) const { return (uint32_t{bytes_[o]} << 8) | bytes_[o + 1]; }
    uint32_t le16(size_t o) const { return (uint32_t{bytes_[o + 1]} << 8) | bytes_[o]; }
    uint32_t be32(size_t o) const { return (be16(o) << 16) | be16(o + 2); }
    uint32_t le32(size_t o) const { return (le16(o + 2) << 16) | le16(o); }
    uint32_t le24(size_t o) const { return (uint32_t{bytes_[o + 2]} << 16) | le16(o); }
    size_t size() const { return bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
};

std::optional<ImageHeaderSize> readPng(const Reader& r) {
    // The signature fills bytes 0 to 7 and the chunk length 8 to 11, which puts the chunk name at
    // 12 and the two big-endian sizes at 16 and 20. Width bytes 00 00 02 80 give 2 * 256 + 128 =
    // 640.
    if (!r.startsWith(0, "\x89PNG\r\n\x1a\n") || !r.startsWith(12, "IHDR") || !r.has(16, 8)) {
        return std::nullopt;
    }
    return ImageHeaderSize{r.be32(16), r.be32(20)};
}

// Walks the marker segments from just after the start-of-image marker until a frame header turns
// up; `pos` stands on a marker's 0xFF byte at the top of the loop.
std::optional<ImageHeaderSize> readJpeg(const Reader& r) {
    if (!r.has(0, 2) || r.u8(0) != 0xFF || r.u8(1) != 0xD8) {
        return std::nullopt;
    }
    size_t pos = 2;
    while (r.has(pos, 2)) {
        if (r.u8(pos) != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = r.u8(pos + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            // Advances by one byte, not two, since the second 0xFF may itself begin the real
            // marker.
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || !r.has(pos + 2, 2)) {  // end of image, scan data
            return std::nullopt;
        }
        const size_t length = r.be16(pos + 2);
        // C4, C8 and CC lie within the frame header range but mark other things (Huffman tables, a
        // reserved code, arithmetic coding conditions), so they are skipped by length.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (length < 7 || !r.has(pos + 4, 5)) {
                return std::nullopt;
            }
            // After the marker come the length (2 bytes), the sample precision (1), the height (2)
            // and the width (2), hence the height is read from the lower offset.
            return ImageHeaderSize{r.be16(pos + 7), r.be16(pos + 5)};
        }
        if (length < 2) {
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by the next marker at 20.
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageHeaderSize> readGif(const Reader& r) {
    if ((!r.startsWith(0, "GIF87a") && !r.startsWith(0, "GIF89a")) || !r.has(6, 4)) {
        return std::nullopt;
    }
    return ImageHeaderSize{r.le16(6), r.le16(8)};
}

std::optional<ImageHeaderSize> readBmp(const Reader& r) {
    if (!r.startsWith(0, "BM") || !r.has(14, 4)) {
        return std::nullopt;
    }
    const uint32_t infoSize = r.le32(14);
    // The 12-byte info header stores 16-bit unsigned sizes; those of 40 bytes or more store signed
    // 32-bit ones.
    if (infoSize == 12 && r.has(18, 4)) {
        return ImageHeaderSize{r.le16(18), r.le16(20)};
    }
    if (infoSize >= 40 && r.has(18, 8)) {
        // A negative height marks a top-down picture; the size is its magnitude.
        const auto w = static_cast<int32_t>(r.le32(18));
        const auto h = static_cast<int32_t>(r.le32(22));
        // Taken in 64 bits because the magnitude of -2147483648 does not fit an int32_t.
        return ImageHeaderSize{std::llabs(w), std::llabs(h)};
    }
    return std::nullopt;
}

std::optional<ImageHeaderSize> readWebp(const Reader& r) {
    if (!r.startsWith(0, "RIFF") || !r.startsWith(8, "WEBP")) {
        return std::nullopt;
    }
    if (r.startsWith(12, "VP8X") && r.has(24, 6)) {  // extended: a 24-bit canvas size
        // The file stores both sizes less one, so a stored 799 means 800.
        return ImageHeaderSize{int64_t{r.le24(24)} + 1, int64_t{r.le24(27)} + 1};
    }
    if (r.startsWith(12, "VP8L") && r.has(20, 5) && r.u8(20) == 0x2F) {  // lossless: 14 bits each, less one
        const uint32_t bits = r.le32(21);
        // Width is in the low 14 bits, height in the next 14. For 5 x 3 the word holds 4 | (2 <<
        // 14) = 0x8004, which unpacks to 4 + 1 and 2 + 1.
        return ImageHeaderSize{int64_t{bits & 0x3FFF} + 1, int64_t{(bits >> 14) & 0x3FFF} + 1};
    }
    if (r.startsWith(12, "VP8 ") && r.has(20, 10) && r.startsWith(23, "\x9d\x01\x2a")) {  // lossy key frame
        // The top two bits of both fields are a scaling hint and are masked off; unlike the other
        // two variants, the size is stored as is.
        return ImageHeaderSize{r.le16(26) & 0x3FFF, r.le16(28) & 0x3FFF};
    }
    return std::nullopt;
}

std::optional<ImageHeaderSize> readTiff(const Reader& r) {
    if (!r.has(0, 8)) {
        return std::nullopt;
    }
    const bool little = r.u8(0) == 'I' && r.u8(1) == 'I' && r.le16(2) == 42;
    const bool big = r.u8(0) == 'M' && r.u8(1) == 'M' && r.be16(2) == 42;
    if (!little && !big) {
        return std::nullopt;
    }
    auto u16 = [&](size_t o) { return little ? r.le16(o) : r.be16(o); };
    auto u32 = [&](size_t o) { return little ? r.le32(o) : r.be32(o); };
    const size_t ifd = u32(4);
    if (!r.has(ifd, 2)) {
        return std::nullopt;
    }
    const size_t count = u16(ifd);
    int64_t width = -1;
    int64_t height = -1;
    for (size_t i = 0; i < count; ++i) {
        // The directory is a 2-byte count followed by 12-byte entries: tag, type, value count,
        // then the value at offset 8.
        const size_t entry = ifd + 2 + i * 12;
        if (!r.has(entry, 12)) {
            return std::nullopt;
        }
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        // Tags 256 and 257 are the image width and height.
        if (tag != 256 && tag != 257) {
            continue;
        }
        int64_t value = -1;
        if (type == 3) {
            // A 16-bit value sits at the start of the 4-byte field in both byte orders, so reading
            // 32 bits would be wrong for big-endian files. Types other than 3 and 4 leave -1,
            // which ends in no size.
            value = u16(entry + 8);
        } else if (type == 4) {
            value = u32(entry + 8);
        }
        (tag == 256 ? width : height) = value;
    }
    if (width < 0 || height < 0) {
        return std::nullopt;
    }
    return ImageHeaderSize{width, height};
}

// Netpbm P1..P6: magic, then width and height as decimal text between white space and comments.
std::optional<ImageHeaderSize> readPnm(const Reader& r) {
    if (!r.has(0, 2) || r.u8(0) != 'P' || r.u8(1) < '1' || r.u8(1) > '6') {
        return std::nullopt;
    }
    size_t pos = 2;
    int64_t values[2] = {0, 0};
    for (int64_t& value : values) {
        for (;;) {
            if (!r.has(pos, 1)) {
                return std::nullopt;
            }
            const uint8_t c = r.u8(pos);
            if (c == '#') {
                // Stops on the newline and leaves it to the white space branch.
                while (r.has(pos, 1) && r.u8(pos) != '\n') {
                    ++pos;
                }
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
                ++pos;
            } else {
                break;
            }
        }
        size_t digits = 0;
        while (r.has(pos, 1) && r.u8(pos) >= '0' && r.u8(pos) <= '9') {
            // Twelve digits reach at most 999999999999, so the accumulation cannot overflow
            // int64_t.
            if (++digits > 12) {
                return std::nullopt;
            }
            value = value * 10 + (r.u8(pos) - '0');
            ++pos;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    return ImageHeaderSize{values[0], values[1]};
}

}  // namespace

std::optional<ImageHeaderSize> readImageHeaderSize(std::span<const uint8_t> bytes) {
    const Reader r(bytes);
    for (auto reader : {readPng, readJpeg, readGif, readBmp, readWebp, readTiff, readPnm}) {
        if (auto size = reader(r)) {
            return size;
        }
    }
    return std::nullopt;
}

}  // namespace vel
