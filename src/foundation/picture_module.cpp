// The GIF, TIFF and WebP decoders as a module: the player stores it inside its own program file and loads it
// when the first such picture is decoded.
#include "foundation/picture_decoders.h"

extern "C" __attribute__((visibility("default"))) const vel::PictureDecoders* velmaron_picture_decoders() {
    return &vel::builtInPictureDecoders();
}
