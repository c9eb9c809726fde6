#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vel {

// The picture size a file's header claims, read without decoding anything.
struct ImageHeaderSize {
    int64_t width = 0;
    int64_t height = 0;
};

// Reads the claimed size of PNG, JPEG, GIF, BMP, WebP, TIFF (first page) and PNM
// files. Returns nothing for other formats and for headers it cannot follow; the decoder then relies
// on its own limits. Every offset is bounds-checked: the bytes come from the macro's own data.
std::optional<ImageHeaderSize> readImageHeaderSize(std::span<const uint8_t> bytes);

}  // namespace vel
