// Arbitrary bytes as a stored picture: the header reader and the decoder must neither crash nor read
// out of bounds, and a decoded picture must hold exactly width * height pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "foundation/image_codec.h"
#include "foundation/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)vel::readImageHeaderSize(bytes);
    const vel::Image image = vel::decodeImage(bytes);
    if (!image.empty() && image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        std::abort();
    }
    return 0;
}
