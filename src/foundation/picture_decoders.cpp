/*
 * Hands decoders a size-checked, zeroed frame to fill, and gathers the three decode functions into
 * one constant table.
 */
#include "foundation/picture_decoders.h"

#include <new>

namespace vel {

// Testing width before the division rules out dividing by zero, and dividing maxPixels instead of
// multiplying the sides cannot overflow.
Image blankFrame(int64_t width, int64_t height, int64_t maxPixels) {
    Image image;
    // Checked before anything is allocated: the sides come from the file.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || height > maxPixels / width) return image;
    try {
        image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        return image;
    }
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    return image;
}

const PictureDecoders& builtInPictureDecoders() {
    static constexpr PictureDecoders decoders{decodeGif, decodeTiff, decodeWebp};
    return decoders;
}

}  // namespace vel
