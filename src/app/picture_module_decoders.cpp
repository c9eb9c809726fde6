// The player's GIF, TIFF and WebP decoders come from the picture module stored in its own file, loaded on the
// first such picture: their libraries then cost nothing to a macro whose crops are PNG.
// Linked into the player as an object file, this definition keeps the linked-in decoders out.
#include <string>

#include "foundation/logger.h"
#include "foundation/picture_decoders.h"
#include "platform/program_module.h"

namespace vel {

namespace {

struct LoadedDecoders {
    const PictureDecoders* decoders = nullptr;
    std::string error;
};

const LoadedDecoders& loadedDecoders() {
    static const LoadedDecoders loaded = [] {
        LoadedDecoders result;
        void* entry =
            platform::loadProgramModuleFunction("PICTUREMODULE", 1, "velmaron_picture_decoders", result.error);
        if (entry == nullptr) {
            log(LogLevel::Error, "GIF, TIFF and WebP pictures cannot be read: " + result.error);
            return result;
        }
        result.decoders = reinterpret_cast<const PictureDecoders* (*)()>(entry)();
        return result;
    }();
    return loaded;
}

}  // namespace

const PictureDecoders* pictureDecoders(std::string* whyNot) {
    const LoadedDecoders& loaded = loadedDecoders();
    if (loaded.decoders == nullptr && whyNot != nullptr) *whyNot = loaded.error;
    return loaded.decoders;
}

}  // namespace vel
