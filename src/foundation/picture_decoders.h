#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/image.h"

namespace vel {

// The decoders of GIF, TIFF and WebP, formats macros seldom hold. Their libraries (libtiff alone brings seven
// more) would cost every start of the player, so the player carries them in a module that it loads when such
// a picture first appears; tests and tools link them in directly. Each decodes the first frame into BGRA
// (alpha 255 where the file has none), refuses a frame of more than `maxPixels` before reading its pixels,
// and returns an empty image for anything it cannot read. They never call into the rest of the codec, so the
// module needs nothing of the program. Any thread may call them.
struct PictureDecoders {
    Image (*gif)(std::span<const uint8_t> bytes, int64_t maxPixels);
    Image (*tiff)(std::span<const uint8_t> bytes, int64_t maxPixels);
    Image (*webp)(std::span<const uint8_t> bytes, int64_t maxPixels);
};

Image decodeGif(std::span<const uint8_t> bytes, int64_t maxPixels);
// A multi-page file gives its first page.
Image decodeTiff(std::span<const uint8_t> bytes, int64_t maxPixels);
// An animation gives its first frame at that frame's own size.
Image decodeWebp(std::span<const uint8_t> bytes, int64_t maxPixels);

// The three above, as built into this binary.
const PictureDecoders& builtInPictureDecoders();

// The decoders this program uses, or null when they cannot be had, with the reason in `whyNot` when given.
// Defined by whichever provider the program links: the directly linked one, or the player's module loader.
const PictureDecoders* pictureDecoders(std::string* whyNot = nullptr);

// A frame of `width` x `height` for a decoder to fill, its pixels 0; an empty image when the size is not
// allowed under `maxPixels` or does not fit an Image's int32 sides, or when its memory cannot be had.
Image blankFrame(int64_t width, int64_t height, int64_t maxPixels);

}  // namespace vel
