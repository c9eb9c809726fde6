#pragma once

#include <cstdint>
#include <functional>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "notify/notifier_settings.h"
#include "notify/request_encoding.h"

namespace vel::vision {
class CropLibrary;
}

namespace vel::notify {

// Where the alert picture comes from: the desktop's rectangle and a grab of part of it. Tests and benchmarks
// pass their own; the default reads the X display.
struct ScreenReader {
    std::function<Rect()> desktopRect;
    std::function<Image(const Rect&)> grab;
};
ScreenReader liveScreen();

// The longer side allowed at an image quality: 1280, 1600, 2560, 4000, 0 (no limit, PNG) for 0 to 4, 2560
// for any other value.
std::int32_t pictureLimit(std::int32_t imageQuality);

// The picture the settings ask for: the chosen rectangle grabbed, shrunk to the quality's limit and encoded
// (PNG at quality 4, else JPEG of quality 75). Empty when no picture is asked for or none can be made. Runs
// on the calling thread; keeps no state.
Bytes makeAlertPicture(const NotifierSettings& settings, const vision::CropLibrary* cropLibrary,
                       const ScreenReader& screen);

// A copy shrunk (bilinear, every channel alone) so that neither side exceeds the limit; unchanged for an
// empty picture, a limit of 0 or less, or a picture already within it.
Image fitLongSide(const Image& image, std::int32_t limit);

// JPEG when the bytes start FF D8 and there are at least three of them, PNG otherwise.
const char* pictureMimeType(const Bytes& picture);
const char* pictureFileName(const Bytes& picture);

}  // namespace vel::notify
