// Programs that may link GIF, TIFF and WebP without caring about start-up time (tests, tools, benchmarks)
// decode with the decoders built into them.
#include "foundation/picture_decoders.h"

namespace vel {

const PictureDecoders* pictureDecoders(std::string* /*whyNot*/) { return &builtInPictureDecoders(); }

}  // namespace vel
