// The player's GIF, TIFF and WebP decoders come from the picture module stored in its own file, loaded on the
// first such picture: their libraries then cost nothing to a macro whose crops are PNG.
// Linked into the player as an object file, this definition keeps the linked-in decoders out.
#include "app/program_module_table.h"
#include "foundation/picture_decoders.h"

namespace vel {

const PictureDecoders* pictureDecoders(std::string* whyNot) {
    static const player::ModuleTable<PictureDecoders> loaded = player::loadModuleTable<PictureDecoders>(
        "PICTUREMODULE", "velmaron_picture_decoders", "GIF, TIFF and WebP pictures cannot be read");
    return loaded.answer(whyNot);
}

}  // namespace vel
