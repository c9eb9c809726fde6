#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/image.h"

namespace vel {

enum class ImageFormat { Jpeg, Png };

// Pictures whose header claims more pixels than this are refused before decoding: a crafted header
// must not make the decoder try a multi-gigabyte allocation.
inline constexpr int64_t kMaxDecodedPixels = int64_t{1} << 28;

// Decodes the first frame of any picture format the codec reads (PNG, JPEG, BMP, PNM, GIF, TIFF, WebP) into
// 32-bit BGRA (alpha 255 where the file has none). Returns an empty image for no bytes, unreadable bytes, a
// picture that is too large, or one whose pixels the process cannot afford under its memory limits (also
// when an allocation fails part way); the reason is not reported. Any thread may call this.
Image decodeImage(std::span<const uint8_t> bytes);

// A picture of a kind whose decoders this program cannot load (GIF, TIFF and WebP come from a module): decoding
// it gives an empty image, whatever its bytes, and a user can only mend that by installing what is missing.
struct MissingDecoder {
    std::string kind;    // "GIF", "TIFF" or "WebP"
    std::string reason;  // why the decoders are not at hand, as the module loader said it
};
// Nothing for any other kind of picture, or when its decoders load.
std::optional<MissingDecoder> missingDecoder(std::span<const uint8_t> bytes);

// JPEG with the quality clamped to 1..100 (a quality below 2 counts as 1); alpha is dropped.
std::vector<uint8_t> encodeJpeg(const Image& image, int quality);

// PNG of the 32-bit pixels, alpha kept.
std::vector<uint8_t> encodePng(const Image& image);

// The common body of the two encoders. A JPEG quality below 1 leaves the encoder's default quality.
// Returns empty bytes for an empty image or when encoding fails.
std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality);

}  // namespace vel
