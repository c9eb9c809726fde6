#include "foundation/picture_decoders.h"

namespace vel {

const PictureDecoders& builtInPictureDecoders() {
    static constexpr PictureDecoders decoders{decodeGif, decodeTiff, decodeWebp};
    return decoders;
}

}  // namespace vel
