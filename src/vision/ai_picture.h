#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/image.h"

namespace vel::vision {

// The most a picture handed to an AI-vision provider may weigh: 3 MiB.
inline constexpr int64_t kAiPictureLimitBytes = 3 * 1024 * 1024;

// Pictures of this many pixels or fewer are never shrunk: the JPEG ladder is their last resort.
inline constexpr int64_t kAiShrinkFloorPixels = 250'000;

// Turns a picture into one whole PNG or JPEG file of at most `byteLimit` bytes (0, or anything above
// 3 MiB, means 3 MiB), keeping it as sharp as the limit allows: PNG first, then JPEG qualities 98, 92, 85
// and 75 at full resolution, then up to three shrinking passes at quality 85. `shortSideLimit` (when 1 or
// more) first shrinks the picture so its shorter side fits; `fixedJpegQuality` (when 1 or more) tries one
// JPEG of that quality in place of the PNG. On success `sentWidth`/`sentHeight` (when given) receive the
// size of the picture encoded. On failure `bytes` may hold a partial result and `error` says why. Logs its
// size decisions at INFO. Any thread.
bool preparePicture(const Image& image, std::vector<uint8_t>& bytes, std::string& error, int64_t byteLimit = 0,
                    int32_t* sentWidth = nullptr, int32_t* sentHeight = nullptr, int32_t shortSideLimit = 0,
                    int32_t fixedJpegQuality = 0);

}  // namespace vel::vision
